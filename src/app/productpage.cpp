/*
 * Reads the product page address from the settings and decides which URLs may be fetched.
 */
#include "app/productpage.h"

#include "model/appconstants.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

QString productPageAddress()
{
    return QSettings().value(QStringLiteral("productPage"), AppConstants::productPage()).toString();
}

bool isSafeFetchUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}
