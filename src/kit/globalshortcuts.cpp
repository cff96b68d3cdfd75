/*
 * Builds the process-wide registry of twelve media actions, each a QAction tied to one of the
 * registry's signals and keyed by a fixed id. On construction, it registers with the media-keys
 * backend when one is available, and reload unregisters and registers again. Triggering an action
 * emits the matching signal.
 */
#include "kit/globalshortcuts.h"

#include "kit/mediakeysbackend.h"

#include <QAction>

GlobalShortcuts *GlobalShortcuts::instance()
{
    // Created on first call and never deleted; with no parent, it lives for the whole process.
    static GlobalShortcuts *const shortcuts = new GlobalShortcuts;
    return shortcuts;
}

GlobalShortcuts::GlobalShortcuts()
{
    addShortcut(QStringLiteral("play"), tr("Play"), &GlobalShortcuts::Play);
    addShortcut(QStringLiteral("pause"), tr("Pause"), &GlobalShortcuts::Pause);
    // Only play/pause, stop, next and previous carry default keys; the others start with an empty
    // sequence.
    addShortcut(QStringLiteral("play_pause"), tr("Play/Pause"), &GlobalShortcuts::PlayPause,
                QKeySequence(Qt::Key_MediaPlay));
    addShortcut(QStringLiteral("stop"), tr("Stop"), &GlobalShortcuts::Stop, QKeySequence(Qt::Key_MediaStop));
    addShortcut(QStringLiteral("stop_after"), tr("Stop playing after current track"),
                &GlobalShortcuts::StopAfter);
    addShortcut(QStringLiteral("next_track"), tr("Next track"), &GlobalShortcuts::Next,
                QKeySequence(Qt::Key_MediaNext));
    addShortcut(QStringLiteral("prev_track"), tr("Previous track"), &GlobalShortcuts::Previous,
                QKeySequence(Qt::Key_MediaPrevious));
    addShortcut(QStringLiteral("inc_volume"), tr("Increase volume"), &GlobalShortcuts::IncVolume);
    addShortcut(QStringLiteral("dec_volume"), tr("Decrease volume"), &GlobalShortcuts::DecVolume);
    addShortcut(QStringLiteral("mute"), tr("Mute"), &GlobalShortcuts::Mute);
    addShortcut(QStringLiteral("seek_forward"), tr("Seek forward"), &GlobalShortcuts::SeekForward);
    addShortcut(QStringLiteral("seek_backward"), tr("Seek backward"), &GlobalShortcuts::SeekBackward);

    // The desktop's media-keys service when the session has one; no backend otherwise.
    if (MediaKeysBackend::isAvailable()) {
        m_backend = MediaKeysBackend::create(this);
        // The registration result is kept by the backend and read through its isActive.
        m_backend->registerShortcuts();
    }
}

void GlobalShortcuts::addShortcut(const QString &id, const QString &label, void (GlobalShortcuts::*signal)(),
                                  const QKeySequence &defaultKey)
{
    auto *action = new QAction(label, this);
    action->setShortcut(defaultKey);
    // The member-function pointer lets one helper connect each action to a different signal.
    connect(action, &QAction::triggered, this, signal);
    // Keyed by id; a repeated id would replace the earlier entry in the map.
    m_shortcuts.insert(id, Shortcut{id, defaultKey, action});
}

void GlobalShortcuts::reload()
{
    // With no backend there is nothing to register again.
    if (!m_backend) {
        return;
    }
    m_backend->unregisterShortcuts();
    m_backend->registerShortcuts();
}
