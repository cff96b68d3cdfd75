/*
 * Decides when the product's release feed should be asked, builds the feed address and reads its
 * answer. The time of the last check and the version the user skipped are kept in QSettings;
 * UpdateDialog::skipVersion writes the skipped version under the same key. Callers use isCheckDue
 * and recordCheck around checkForUpdate. The reply reaches requestFinished through HttpReply's
 * data signal, and newVersion is emitted only when the version found differs from the running one.
 */
#include "app/updatechecker.h"

#include "app/productpage.h"
#include "http/http.h"
#include "http/httpreply.h"
#include "model/appconstants.h"

#include <QSettings>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace {

const QString kUpdateCheck = QStringLiteral("updateCheck");
const QString kCheckedVersion = QStringLiteral("checkedVersion");
constexpr qint32 kDay = 86400;

} // namespace

UpdateChecker::UpdateChecker(QObject *parent) : QObject(parent)
{}

bool UpdateChecker::isCheckDue(qint64 now)
{
    const int last = QSettings().value(kUpdateCheck).toInt();
    // A signed 32-bit difference, as the setting is stored.
    const auto elapsed = static_cast<qint32>(static_cast<quint32>(now) - static_cast<quint32>(last));
    // Same as elapsed >= kDay. A check recorded at 1000000 is due from 1086400 on. When the clock
    // has gone back, elapsed is negative and no check is due.
    return elapsed > kDay - 1;
}

void UpdateChecker::recordCheck(qint64 now)
{
    // Kept as an unsigned 32-bit value, so the subtraction in isCheckDue wraps the same way.
    QSettings().setValue(kUpdateCheck, static_cast<uint>(now));
}

bool UpdateChecker::shouldOffer(const QString &version)
{
    return !version.isEmpty() && QSettings().value(kCheckedVersion).toString() != version;
}

QUrl UpdateChecker::feedUrl()
{
    const QString page = productPageAddress();
    if (page.isEmpty()) {
        return QUrl();
    }
    // The feed sits beside the product page, and must pass the same fetch check as the installer
    // download.
    QUrl url(page + QStringLiteral("-ws/release.xml"));
    if (!isSafeFetchUrl(url)) {
        return QUrl();
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), AppConstants::version());
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    url.setQuery(query);
    return url;
}

void UpdateChecker::checkForUpdate()
{
    const QUrl url = feedUrl();
    if (url.isEmpty()) {
        return;
    }
    // When the reply is not an HttpReply, nothing is connected and the check ends silently.
    auto *reply = qobject_cast<HttpReply *>(Http::instance()->get(url));
    if (reply) {
        connect(reply, &HttpReply::data, this, &UpdateChecker::requestFinished);
    }
}

void UpdateChecker::requestFinished(const QByteArray &data)
{
    // Cleared first, so a reply with no readable version announces nothing.
    m_newVersionAvailable = false;
    m_remoteVersion.clear();
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("release")) {
            continue;
        }
        // The next "version", inside the release or after it; the last release found decides.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("version")) {
                const QString text = xml.readElementText();
                if (!xml.hasError()) {
                    m_remoteVersion = text;
                    // Any different string counts as new, whether it is higher or lower.
                    m_newVersionAvailable = text != AppConstants::version();
                }
                break;
            }
        }
    }
    if (m_newVersionAvailable && !m_remoteVersion.isEmpty()) {
        emit newVersion(m_remoteVersion);
    }
}
