#include "services/jsonanswer.h"

#include <QJsonParseError>
#include <QSet>

#include <vector>

namespace {

// A member name as Qt's parser takes it: escapes decoded, so that "a" and "\u0061" are one name.
// What a broken escape or broken UTF-8 gives makes no matter: Qt refuses such an answer anyway.
QString memberName(const char *begin, const char *end)
{
    QString name;
    const char *plain = begin;
    const char *at = begin;
    while (at < end) {
        if (*at != '\\' || end - at < 2) {
            ++at;
            continue;
        }
        name += QString::fromUtf8(plain, int(at - plain));
        const char escaped = at[1];
        at += 2;
        bool ok = false;
        const ushort unit = escaped == 'u' && end - at >= 4 ? QByteArray(at, 4).toUShort(&ok, 16) : 0;
        if (ok) {
            name += QChar(unit);
            at += 4;
        } else {
            switch (escaped) {
            case 'b':
                name += QLatin1Char('\b');
                break;
            case 'f':
                name += QLatin1Char('\f');
                break;
            case 'n':
                name += QLatin1Char('\n');
                break;
            case 'r':
                name += QLatin1Char('\r');
                break;
            case 't':
                name += QLatin1Char('\t');
                break;
            default:
                name += QLatin1Char(escaped);
                break;
            }
        }
        plain = at;
    }
    return name + QString::fromUtf8(plain, int(end - plain));
}

// One open array or object of the scan.
struct Level
{
    bool object = false;
    bool expectingName = false;
    // The latest member name of an object, between its quotes.
    const char *nameBegin = nullptr;
    const char *nameEnd = nullptr;
    // The names of this object whose value was an array or an object.
    QSet<QString> containerNames;
};

// Why Qt's parser must not see the answer, or an empty string. Only the structure is followed;
// everything else is left to the parser, which refuses what the scan does not follow.
QString structureFault(const QByteArray &bytes)
{
    std::vector<Level> levels;
    levels.reserve(16);
    bool valueNext = false; // after a member's ":"
    const char *const data = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size; ++at) {
        const char byte = data[at];
        if (byte == '"') {
            const qsizetype text = at + 1;
            for (at = text; at < size && data[at] != '"'; ++at) {
                if (data[at] == '\\') {
                    ++at;
                }
            }
            if (at >= size) {
                return QString();
            }
            if (!levels.empty() && levels.back().expectingName) {
                Level &level = levels.back();
                level.expectingName = false;
                level.nameBegin = data + text;
                level.nameEnd = data + at;
                if (!level.containerNames.isEmpty() &&
                    level.containerNames.contains(memberName(level.nameBegin, level.nameEnd))) {
                    return QStringLiteral("a member repeated at offset %1").arg(text - 1);
                }
            }
            valueNext = false;
        } else if (byte == '[' || byte == '{') {
            if (valueNext) {
                Level &level = levels.back();
                level.containerNames.insert(memberName(level.nameBegin, level.nameEnd));
            }
            valueNext = false;
            if (qsizetype(levels.size()) == kMaxJsonAnswerDepth) {
                return QStringLiteral("nested deeper than %1 levels at offset %2")
                    .arg(kMaxJsonAnswerDepth)
                    .arg(at);
            }
            levels.emplace_back();
            levels.back().object = byte == '{';
            levels.back().expectingName = byte == '{';
        } else if (byte == ']' || byte == '}') {
            if (levels.empty()) {
                return QString();
            }
            levels.pop_back();
            valueNext = false;
        } else if (byte == ':') {
            valueNext = !levels.empty() && levels.back().object && levels.back().nameBegin;
        } else if (byte == ',') {
            if (!levels.empty()) {
                levels.back().expectingName = levels.back().object;
            }
            valueNext = false;
        } else if (uchar(byte) > ' ') {
            // The start of a number or a literal; blanks keep a member's value ahead.
            valueNext = false;
        }
    }
    return QString();
}

} // namespace

QJsonDocument readJsonAnswer(const QByteArray &bytes, QString *errorText)
{
    QString fault = structureFault(bytes);
    QJsonDocument document;
    if (fault.isEmpty()) {
        QJsonParseError parseError;
        document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            fault = QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        }
    }
    if (errorText) {
        *errorText = fault;
    }
    return fault.isEmpty() ? document : QJsonDocument();
}
