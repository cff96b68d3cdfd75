#include "services/lyricspage.h"

#include <QTextDocumentFragment>
#include <QXmlStreamReader>

namespace {

QString decodeUpToZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

// Cuts every block from `open` through the first `close` at or after it; an
// opening mark without a closing one cuts the rest of the text.
void removeBlocks(QString &text, const QString &open, const QString &close)
{
    for (int begin = text.indexOf(open); begin >= 0; begin = text.indexOf(open)) {
        const int end = text.indexOf(close, begin);
        if (end < 0) {
            text.truncate(begin);
            return;
        }
        text.remove(begin, end + close.size() - begin);
    }
}

} // namespace

LyricsApiAnswer readLyricsApiAnswer(const QByteArray &bytes)
{
    LyricsApiAnswer answer;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("lyrics")) {
            if (xml.readElementText() == QLatin1String("Instrumental")) {
                answer.instrumental = true;
                return answer;
            }
        } else if (xml.name() == QLatin1String("url")) {
            answer.pageAddress = xml.readElementText();
        }
    }
    if (xml.hasError()) {
        answer.errorText = xml.errorString();
    }
    return answer;
}

std::optional<QString> lyricsBoxContent(const QByteArray &bytes)
{
    const QString page = decodeUpToZero(bytes);
    if (page.isEmpty()) {
        return std::nullopt;
    }
    const int box = page.indexOf(QLatin1String("'lyricbox'"));
    if (box < 0) {
        return std::nullopt;
    }
    const int tagEnd = page.indexOf(QLatin1Char('>'), box);
    if (tagEnd < 0) {
        return std::nullopt;
    }
    const int start = tagEnd + 1;

    // Every div opened inside the box pushes its end past one more closing tag.
    const QLatin1String closeDiv("</div>");
    const QLatin1String openDiv("<div");
    int end = page.indexOf(closeDiv, start);
    for (int div = page.indexOf(openDiv, start); div >= 0 && end >= 0 && div < end;
         div = page.indexOf(openDiv, div + 1)) {
        end = page.indexOf(closeDiv, end + 1);
    }
    QString content = end < 0 ? page.mid(start) : page.mid(start, end - start);

    removeBlocks(content, openDiv, closeDiv);
    removeBlocks(content, QStringLiteral("<!--"), QStringLiteral("-->"));
    if (content.contains(QLatin1String("Special:Random"))) {
        return std::nullopt;
    }
    return content;
}

QString lyricsPlainText(const QString &boxContent)
{
    QString text = QTextDocumentFragment::fromHtml(boxContent).toPlainText();
    // Images and other embedded objects leave a placeholder character behind.
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text.trimmed();
}
