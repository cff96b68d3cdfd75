#pragma once

#include <QByteArray>
#include <QString>

// Fixed texts that name the program; the product page and the organisation
// domain are build settings.
namespace AppConstants {

QString name();
QString lowerName();
QString organisationName();
QString organisationDomain();
QString productPage();
QString version();

// Name, version and product page, as sent to services that want to know who asks.
QByteArray userAgent();

} // namespace AppConstants
