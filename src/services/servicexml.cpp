/*
 * Helpers that the answer readers share to walk a web-service XML answer token by token. Each
 * token passes through readServiceToken, which refuses a DTD. The root check and the element
 * search both stop as soon as the reader has an error, so a refused answer ends the walk at once.
 */
#include "services/servicexml.h"

#include "services/answertext.h"

void prepareServiceReader(QXmlStreamReader &reader)
{
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(1024);
}

ServiceAnswerReader::ServiceAnswerReader(const QByteArray &bytes)
{
    m_buffer.setData(bytes);
    // The buffer must be open before the reader takes it as its device, or the reader reads
    // nothing.
    m_buffer.open(QIODevice::ReadOnly);
    m_reader.setDevice(&m_buffer);
    prepareServiceReader(m_reader);
}

void readServiceToken(QXmlStreamReader &reader)
{
    // raiseError makes atEnd() true, so the loops in readToServiceElement and readServiceRoot stop
    // on this token.
    if (reader.readNext() == QXmlStreamReader::DTD) {
        reader.raiseError(QStringLiteral("Document type declarations are not accepted"));
    }
}

bool readToServiceElement(QXmlStreamReader &reader, QLatin1String name)
{
    while (!reader.atEnd()) {
        readServiceToken(reader);
        if (reader.isStartElement() && reader.name() == name) {
            break;
        }
    }
    // Past the loop, the reader stands on the named start tag or has ended or failed, and in both
    // of those cases the current token is not a start element.
    return reader.isStartElement();
}

bool readServiceRoot(QXmlStreamReader &reader, QLatin1String root)
{
    while (!reader.atEnd() && !reader.isStartElement()) {
        readServiceToken(reader);
    }
    if (reader.hasError()) {
        return false;
    }
    if (!reader.isStartElement()) {
        reader.raiseError(QStringLiteral("The answer has no root element"));
        return false;
    }
    if (reader.name() != root) {
        reader.raiseError(
            QStringLiteral("The answer's root element is %1, not %2").arg(reader.name().toString(), root));
        return false;
    }
    return true;
}

QString serviceElementText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

int serviceNumber(const QString &text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    // Surrounding whitespace is dropped first, so " 7\n" gives 7, while "7/12" fails toInt and
    // gives 0.
    return ok ? answerNumber(number, AnswerNumber::Position) : 0;
}
