#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// For tests that run the headless program against the stand-in: the stand-in's
// answer files, and the summary the run prints.
namespace HeadlessRun {

// The texts of a list in a summary (track paths by status, messages).
QStringList strings(const QJsonValue &value);

// What a run ended with, for a failure message: the tracks by status, the
// albums and the log.
QByteArray report(const QJsonObject &summary);

} // namespace HeadlessRun
