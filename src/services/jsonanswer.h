#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// Real answers nest 15 levels at most; a deeper one is refused before Qt's recursive parser sees it.
constexpr int kMaxJsonAnswerDepth = 64;

// A web-service answer read as JSON. Besides what Qt's parser refuses, an answer nested deeper
// than kMaxJsonAnswerDepth is refused, and so is an object that repeats a member whose earlier
// value is an array or an object: Qt 5 keeps the last value and never frees the earlier one.
// A refused answer gives a null document and sets errorText to the reason; otherwise errorText is
// emptied.
QJsonDocument readJsonAnswer(const QByteArray &bytes, QString *errorText);
