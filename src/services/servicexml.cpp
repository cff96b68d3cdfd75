#include "services/servicexml.h"

#include <QXmlStreamReader>

void prepareServiceReader(QXmlStreamReader &reader)
{
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(1024);
}

void readServiceToken(QXmlStreamReader &reader)
{
    if (reader.readNext() == QXmlStreamReader::DTD) {
        reader.raiseError(QStringLiteral("Document type declarations are not accepted"));
    }
}

QString serviceElementText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

int serviceNumber(const QString &text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    return ok && number >= 0 ? number : 0;
}
