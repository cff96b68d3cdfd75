#include "kit/mediakeysbackend.h"

#include "kit/globalshortcuts.h"
#include "model/appconstants.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QHash>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");
const QString kPath = QStringLiteral("/org/gnome/SettingsDaemon/MediaKeys");
const QString kInterface = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");
constexpr int kBusTimeoutMs = 3000;

// The daemon's key names and the registry's identifiers; its "Play" is the play/pause key.
const QHash<QString, QString> &keyIds()
{
    static const QHash<QString, QString> ids = {
        {QStringLiteral("Play"), QStringLiteral("play_pause")},
        {QStringLiteral("Pause"), QStringLiteral("pause")},
        {QStringLiteral("Stop"), QStringLiteral("stop")},
        {QStringLiteral("Next"), QStringLiteral("next_track")},
        {QStringLiteral("Previous"), QStringLiteral("prev_track")},
        {QStringLiteral("Rewind"), QStringLiteral("seek_backward")},
        {QStringLiteral("FastForward"), QStringLiteral("seek_forward")},
    };
    return ids;
}

} // namespace

MediaKeysBackend::MediaKeysBackend(GlobalShortcuts *owner) : GlobalShortcutBackend(owner)
{}

namespace {

// The backend as the session bus's own thread meets it: Qt hands the receiver over to that thread
// by a blocking queued call, which the thread checker cannot see (Debian's Qt is not
// instrumented), and that thread reads the receiver's meta-object as it connects and disconnects
// the slot. Each such read first takes the publication of the finished object, an atomic the
// thread checker does see.
class PublishedMediaKeysBackend final : public MediaKeysBackend
{
public:
    explicit PublishedMediaKeysBackend(GlobalShortcuts *owner) : MediaKeysBackend(owner)
    {
        m_published.store(true, std::memory_order_release);
    }

    const QMetaObject *metaObject() const override
    {
        m_published.load(std::memory_order_acquire);
        return MediaKeysBackend::metaObject();
    }

private:
    std::atomic<bool> m_published{false};
};

} // namespace

MediaKeysBackend *MediaKeysBackend::create(GlobalShortcuts *owner)
{
    return new PublishedMediaKeysBackend(owner);
}

bool MediaKeysBackend::isAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService);
}

bool MediaKeysBackend::doRegister()
{
    if (!isAvailable()) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage grab =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GrabMediaPlayerKeys"));
    grab << AppConstants::name() << uint(0);
    // Never wait for the daemon: the answer changes nothing here.
    bus.asyncCall(grab, kBusTimeoutMs);
    return bus.connect(kService, kPath, kInterface, QStringLiteral("MediaPlayerKeyPressed"), this,
                       SLOT(keyPressed(QString, QString)));
}

void MediaKeysBackend::doUnregister()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    bus.disconnect(kService, kPath, kInterface, QStringLiteral("MediaPlayerKeyPressed"), this,
                   SLOT(keyPressed(QString, QString)));
    QDBusMessage release =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ReleaseMediaPlayerKeys"));
    release << AppConstants::name();
    bus.asyncCall(release, kBusTimeoutMs);
}

void MediaKeysBackend::keyPressed(const QString &application, const QString &key)
{
    // The daemon tells every grabbing player; only our own keys count.
    if (application != AppConstants::name()) {
        return;
    }
    const QString id = keyIds().value(key);
    if (QAction *action = id.isEmpty() ? nullptr : owner()->action(id)) {
        action->trigger();
    }
}
