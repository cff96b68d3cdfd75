#include "services/lyricspage.h"

#include "services/servicexml.h"

#include <QHash>

#include <algorithm>

namespace {

// The longest entity name read ("#x10FFFF" and more, with leading zeros).
constexpr int kMaxEntityNameLength = 9;

QString decodeWithoutZeros(const QByteArray &bytes)
{
    // A NUL is no text, and must not hide the words after it (Qt 5 decodes a byte array only up to
    // its first NUL, hence the size).
    return QString::fromUtf8(bytes.constData(), bytes.size()).remove(QChar(u'\0'));
}

// Where the first `close` at or after an `open` mark ends, the mark being the last characters taken
// before input position `from`; -1 when there is none. The close mark may begin inside the open mark
// ("<!-->" closes at once).
int endOfBlock(const QString &text, int from, const QString &open, const QString &close)
{
    const QString joint = open + text.mid(from, close.size() - 1);
    const int inJoint = joint.indexOf(close);
    if (inJoint >= 0) {
        return from + inJoint + close.size() - open.size();
    }
    const int after = text.indexOf(close, from);
    return after < 0 ? -1 : after + close.size();
}

// Cuts every block from `open` through the first `close` at or after it, as repeated cuts from the
// front would, marks formed across a cut included, but in one pass: the text taken so far never
// holds an open mark. An opening mark without a closing one cuts the rest of the text.
QString withoutBlocks(const QString &text, const QString &open, const QString &close)
{
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        out.append(text.at(i++));
        if (!out.endsWith(open)) {
            continue;
        }
        out.chop(open.size());
        const int end = endOfBlock(text, i, open, close);
        if (end < 0) {
            break;
        }
        i = end;
    }
    return out;
}

const QHash<QString, char16_t> &namedEntities()
{
    static const QHash<QString, char16_t> s_entities = [] {
        QHash<QString, char16_t> entities{
            {QStringLiteral("amp"), u'&'},      {QStringLiteral("lt"), u'<'},
            {QStringLiteral("gt"), u'>'},       {QStringLiteral("quot"), u'"'},
            {QStringLiteral("apos"), u'\''},    {QStringLiteral("nbsp"), u' '},
            {QStringLiteral("ndash"), 0x2013},  {QStringLiteral("mdash"), 0x2014},
            {QStringLiteral("lsquo"), 0x2018},  {QStringLiteral("rsquo"), 0x2019},
            {QStringLiteral("sbquo"), 0x201A},  {QStringLiteral("ldquo"), 0x201C},
            {QStringLiteral("rdquo"), 0x201D},  {QStringLiteral("bdquo"), 0x201E},
            {QStringLiteral("hellip"), 0x2026}, {QStringLiteral("bull"), 0x2022},
            {QStringLiteral("euro"), 0x20AC},   {QStringLiteral("trade"), 0x2122},
            {QStringLiteral("prime"), 0x2032},  {QStringLiteral("Prime"), 0x2033},
            {QStringLiteral("oelig"), 0x0153},  {QStringLiteral("OElig"), 0x0152},
            {QStringLiteral("scaron"), 0x0161}, {QStringLiteral("Scaron"), 0x0160},
            {QStringLiteral("yuml"), 0x00FF},   {QStringLiteral("Yuml"), 0x0178},
            {QStringLiteral("hearts"), 0x2665},
        };
        // The Latin-1 names, from U+00A1 on, in code point order.
        static const char *const kLatin1[] = {
            "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
            "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",
            "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
            "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
            "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
            "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
            "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
            "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
            "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde",
            "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
            "ucirc",  "uuml",   "yacute", "thorn"};
        char16_t code = 0x00A1;
        for (const char *name : kLatin1) {
            entities.insert(QString::fromLatin1(name), code++);
        }
        return entities;
    }();
    return s_entities;
}

// The character an entity names ("amp", "#228", "#x1F600"); none when it names nothing.
bool appendEntity(QString &out, const QString &name)
{
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex =
            name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
        const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok) {
            return false;
        }
        const bool valid = code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        const char32_t character = valid ? char32_t(code) : char32_t(QChar::ReplacementCharacter);
        out.append(QString::fromUcs4(&character, 1));
        return true;
    }
    const auto found = namedEntities().constFind(name);
    if (found == namedEntities().constEnd()) {
        return false;
    }
    out.append(QChar(found.value()));
    return true;
}

bool isBlockElement(const QString &name)
{
    static const QStringList s_blocks = {
        QStringLiteral("p"),     QStringLiteral("div"),        QStringLiteral("li"),
        QStringLiteral("ul"),    QStringLiteral("ol"),         QStringLiteral("h1"),
        QStringLiteral("h2"),    QStringLiteral("h3"),         QStringLiteral("h4"),
        QStringLiteral("h5"),    QStringLiteral("h6"),         QStringLiteral("tr"),
        QStringLiteral("table"), QStringLiteral("blockquote"), QStringLiteral("pre"),
        QStringLiteral("dl"),    QStringLiteral("dt"),         QStringLiteral("dd"),
        QStringLiteral("hr"),    QStringLiteral("center")};
    return s_blocks.contains(name);
}

// Plain text built a character at a time: white space folded as a browser folds it, none at the
// start or end of a line.
class PlainTextBuilder
{
public:
    void addText(QChar c)
    {
        if (c.isSpace() && c != QChar::Nbsp) {
            m_pendingSpace = !m_text.isEmpty() && !m_text.endsWith(QLatin1Char('\n'));
            return;
        }
        addLiteral(c == QChar::Nbsp ? QChar(QLatin1Char(' ')) : c);
    }
    void addLiteral(const QString &text)
    {
        for (QChar c : text) {
            addLiteral(c);
        }
    }
    void addLiteral(QChar c)
    {
        if (c == QChar::ObjectReplacementCharacter) {
            return;
        }
        if (m_pendingSpace) {
            m_text.append(QLatin1Char(' '));
            m_pendingSpace = false;
        }
        m_text.append(c);
    }
    void lineBreak()
    {
        m_pendingSpace = false;
        m_text.append(QLatin1Char('\n'));
    }
    void blockEnd()
    {
        m_pendingSpace = false;
        if (!m_text.isEmpty() && !m_text.endsWith(QLatin1Char('\n'))) {
            m_text.append(QLatin1Char('\n'));
        }
    }
    QString text() const { return m_text.trimmed(); }

private:
    QString m_text;
    bool m_pendingSpace = false;
};

} // namespace

LyricsApiAnswer readLyricsApiAnswer(const QByteArray &bytes)
{
    LyricsApiAnswer answer;
    ServiceAnswerReader answerReader(bytes);
    QXmlStreamReader &xml = answerReader.reader();
    while (!xml.atEnd()) {
        readServiceToken(xml);
        if (!xml.isStartElement()) {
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

bool isWholeLyricsPage(const QByteArray &bytes)
{
    const QString page = decodeWithoutZeros(bytes);
    if (page.isEmpty()) {
        return true;
    }
    const int end = page.lastIndexOf(QLatin1String("</html>"), -1, Qt::CaseInsensitive);
    return end >= 0 && end > page.indexOf(QLatin1String("'lyricbox'"));
}

std::optional<QString> lyricsBoxContent(const QByteArray &bytes)
{
    const QString page = decodeWithoutZeros(bytes);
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
    const QString closeDiv = QStringLiteral("</div>");
    const QString openDiv = QStringLiteral("<div");
    int end = page.indexOf(closeDiv, start);
    for (int div = page.indexOf(openDiv, start); div >= 0 && end >= 0 && div < end;
         div = page.indexOf(openDiv, div + 1)) {
        end = page.indexOf(closeDiv, end + 1);
    }
    QString content = end < 0 ? page.mid(start) : page.mid(start, end - start);

    content = withoutBlocks(content, openDiv, closeDiv);
    content = withoutBlocks(content, QStringLiteral("<!--"), QStringLiteral("-->"));
    if (content.contains(QLatin1String("Special:Random"))) {
        return std::nullopt;
    }
    return content;
}

QString lyricsPlainText(const QString &boxContent)
{
    PlainTextBuilder out;
    const QString &html = boxContent;
    const int size = html.size();
    int i = 0;
    while (i < size) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('&')) {
            // Entity names are short: the ";" is looked for only that far, so that a page of "&"
            // is read in one pass. A lone "&" stays as it is.
            const int limit = std::min(size, i + 2 + kMaxEntityNameLength);
            int semicolon = -1;
            for (int j = i + 1; j < limit; ++j) {
                if (html.at(j) == QLatin1Char(';')) {
                    semicolon = j;
                    break;
                }
            }
            QString character;
            if (semicolon > i + 1 && appendEntity(character, html.mid(i + 1, semicolon - i - 1))) {
                out.addLiteral(character);
                i = semicolon + 1;
            } else {
                out.addLiteral(c);
                ++i;
            }
            continue;
        }
        const bool tagStart = c == QLatin1Char('<') && i + 1 < size &&
                              (html.at(i + 1).isLetter() || html.at(i + 1) == QLatin1Char('/') ||
                               html.at(i + 1) == QLatin1Char('!') || html.at(i + 1) == QLatin1Char('?'));
        if (!tagStart) {
            out.addText(c);
            ++i;
            continue;
        }
        if (html.midRef(i, 4) == QLatin1String("<!--")) {
            const int end = html.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? size : end + 3;
            continue;
        }
        const int close = html.indexOf(QLatin1Char('>'), i + 1);
        if (close < 0) {
            break;
        }
        const bool endTag = html.at(i + 1) == QLatin1Char('/');
        int nameEnd = i + (endTag ? 2 : 1);
        while (nameEnd < close && html.at(nameEnd).isLetterOrNumber()) {
            ++nameEnd;
        }
        const QString name = html.mid(i + (endTag ? 2 : 1), nameEnd - i - (endTag ? 2 : 1)).toLower();
        i = close + 1;
        if (name == QLatin1String("br")) {
            out.lineBreak();
        } else if (isBlockElement(name)) {
            out.blockEnd();
        } else if (!endTag && (name == QLatin1String("script") || name == QLatin1String("style"))) {
            // Their content is code, not text.
            const int end = html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            if (end < 0) {
                break;
            }
            const int endClose = html.indexOf(QLatin1Char('>'), end);
            i = endClose < 0 ? size : endClose + 1;
        }
    }
    return out.text();
}
