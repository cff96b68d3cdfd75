#include "model/appconstants.h"

namespace AppConstants {

QString name()
{
    return QStringLiteral("Corvalen");
}

QString lowerName()
{
    return QStringLiteral("corvalen");
}

QString organisationName()
{
    return QStringLiteral("Brennick");
}

QString organisationDomain()
{
    return QStringLiteral(CORVALEN_ORGANISATION_DOMAIN);
}

QString productPage()
{
    return QStringLiteral(CORVALEN_PRODUCT_PAGE);
}

QString version()
{
    return QStringLiteral("1.2");
}

QByteArray userAgent()
{
    // Without a product page there is nothing to put in the parentheses.
    static const QByteArray text = name().toUtf8() + ' ' + version().toUtf8()
        + (productPage().isEmpty() ? QByteArray() : " (" + productPage().toUtf8() + ')');
    return text;
}

} // namespace AppConstants
