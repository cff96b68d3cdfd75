#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

// Shared by the readers of web-service answers, which come from outside and
// are read defensively.

// Prepares a reader over an answer: names compare by local name, whatever
// the namespace; namespaces are not processed, since real answers use
// prefixes they never declare (Last.fm's "opensearch:") and a namespace-aware
// reader stops there. The expansion of declared entities is kept small.
void prepareServiceReader(QXmlStreamReader &reader);

// A prepared reader over an answer held in memory. It reads through a device:
// over a byte array the reader would first decode the whole answer, doubling
// its size in memory.
class ServiceAnswerReader
{
public:
    explicit ServiceAnswerReader(const QByteArray &bytes);
    ServiceAnswerReader(const ServiceAnswerReader &) = delete;
    ServiceAnswerReader &operator=(const ServiceAnswerReader &) = delete;

    QXmlStreamReader &reader() { return m_reader; }

private:
    QBuffer m_buffer;
    QXmlStreamReader m_reader;
};

// Reads the next token; a document type declaration ends the reading with an
// error, since no answer of these services carries one and it is the way in
// for entity tricks.
void readServiceToken(QXmlStreamReader &reader);

// Reads tokens up to the root element; unless it is called `root`, the reading ends with an error.
// False when the answer has no such root.
bool readServiceRoot(QXmlStreamReader &reader, QLatin1String root);

// Reads tokens up to the first start tag called `name`; false when the
// answer ends (or fails) before one.
bool readToServiceElement(QXmlStreamReader &reader, QLatin1String name);

// The text of the current element, child elements skipped; the reader then
// stands on its end tag.
QString serviceElementText(QXmlStreamReader &reader);

// A track or disc position or count: text that is not a whole number, is
// negative or lies beyond what a tag can mean (kMaxAnswerPosition) reads as 0.
int serviceNumber(const QString &text);
