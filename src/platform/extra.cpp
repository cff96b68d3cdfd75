/*
 * Wraps freedesktop D-Bus services behind Extra's static calls. keepSystemAwake() asks logind for
 * a sleep inhibitor and keeps its descriptor, allowSystemSleep() drops it, and notify() posts a
 * desktop notification on the session bus. Both inhibitor calls share one mutex. The download
 * address is built from the lower-cased application name.
 */
#include "platform/extra.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QSettings>
#include <QUrl>
#include <QVariantMap>

#include <mutex>

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
// logind answers at once; a bus that does not must not hold up the start of a run.
constexpr int kBusTimeoutMs = 3000;

std::mutex s_inhibitMutex;
// The inhibitor lasts as long as this descriptor is open.
QDBusUnixFileDescriptor s_inhibitor;
// Both failure paths of keepSystemAwake() share this flag, so only the first failure of either
// kind is logged.
bool s_saidNoBus = false;

// Start-up sets the application's name before anything here runs.
QString programName()
{
    return QCoreApplication::applicationName().toLower();
}

} // namespace

bool Extra::keepSystemAwake(const QString &reason)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    std::lock_guard<std::mutex> lock(s_inhibitMutex);
    if (!bus.isConnected()) {
        if (!s_saidNoBus) {
            s_saidNoBus = true;
            qInfo("Extra::keepSystemAwake: no system bus, system sleep is not held off");
        }
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindInterface,
                                                       QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode; a "block" inhibitor holds off sleep until its
    // descriptor closes.
    call << QStringLiteral("sleep") << QCoreApplication::applicationName() << reason
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    // A call can succeed and still carry an invalid descriptor. Either failure leaves any earlier
    // inhibitor in place.
    if (!reply.isValid() || !reply.value().isValid()) {
        if (!s_saidNoBus) {
            s_saidNoBus = true;
            qInfo("Extra::keepSystemAwake: the login manager gave no inhibitor: %s",
                  qPrintable(reply.error().message()));
        }
        return false;
    }
    // A second request replaces the first; the old descriptor closes with it.
    s_inhibitor = reply.value();
    return true;
}

bool Extra::allowSystemSleep()
{
    std::lock_guard<std::mutex> lock(s_inhibitMutex);
    // Replacing the held descriptor with an empty one closes it, which ends the inhibition. With
    // none held, this changes nothing.
    s_inhibitor = QDBusUnixFileDescriptor();
    return true;
}

QString Extra::executableFileName()
{
    return programName();
}

QString Extra::installerDownloadUrl()
{
    const QString base =
        QSettings().value(QStringLiteral("downloadArea"), QStringLiteral(CORVALEN_DOWNLOAD_AREA)).toString();
    const QUrl url(base);
    // Only an https URL with a host is used; an empty or other setting yields an empty string.
    if (base.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return QString();
    }
    QString text = url.toString();
    if (!text.endsWith(QLatin1Char('/'))) {
        text += QLatin1Char('/');
    }
    // A trailing slash is added once, then the program name twice, as folder and file: a base of
    // <area> gives <area>/<name>/<name>.
    return text + programName() + QLatin1Char('/') + executableFileName();
}

void Extra::setupWindow()
{}

void Extra::notify(const QString &message, const QString &title, const QString &icon)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kNotifyService)) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("Notify"));
    const QString summary = title.isEmpty() ? QCoreApplication::applicationName() : title;
    // The arguments follow the notification spec: application name, replaces-id 0 for a new
    // notice, icon, summary, body, no actions, no hints, and -1 for the server's default expiry.
    call << QCoreApplication::applicationName() << uint(0) << icon << summary << message << QStringList()
         << QVariantMap() << int(-1);
    // Fire and forget: a notification is never worth waiting for.
    bus.asyncCall(call, kBusTimeoutMs);
}
