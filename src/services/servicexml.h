#pragma once

#include <QString>

class QByteArray;
class QXmlStreamReader;

// Shared by the readers of web-service answers, which come from outside and
// are read defensively.

// Prepares a reader over an answer: names compare by local name, whatever
// the namespace; namespaces are not processed, since real answers use
// prefixes they never declare (Last.fm's "opensearch:") and a namespace-aware
// reader stops there. The expansion of declared entities is kept small.
void prepareServiceReader(QXmlStreamReader &reader);

// Reads the next token; a document type declaration ends the reading with an
// error, since no answer of these services carries one and it is the way in
// for entity tricks.
void readServiceToken(QXmlStreamReader &reader);

// The text of the current element, child elements skipped; the reader then
// stands on its end tag.
QString serviceElementText(QXmlStreamReader &reader);

// A position or count: text that is not a whole number, is negative or lies
// beyond int range reads as 0.
int serviceNumber(const QString &text);
