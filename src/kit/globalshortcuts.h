/*
 * Declares the process-wide shortcut registry: a singleton holding one Shortcut record per id and
 * an optional backend.
 */
#pragma once

#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QString>

class GlobalShortcutBackend;
class QAction;

// The media keys of the desktop as twelve actions, one process-wide registry.
class GlobalShortcuts : public QObject
{
    Q_OBJECT

public:
    // One registry entry: its stable id, the key it starts with, and the action that emits its
    // signal.
    struct Shortcut
    {
        QString id;
        QKeySequence defaultKey;
        QAction *action = nullptr;
    };

    static GlobalShortcuts *instance();

    // Returns the map by value, so callers get their own copy.
    QMap<QString, Shortcut> shortcuts() const { return m_shortcuts; }
    // An unknown id yields a default Shortcut, whose action is null.
    QAction *action(const QString &id) const { return m_shortcuts.value(id).action; }
    GlobalShortcutBackend *backend() const { return m_backend; }

signals:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void StopAfter();
    void Next();
    void Previous();
    void IncVolume();
    void DecVolume();
    void Mute();
    void SeekForward();
    void SeekBackward();

public slots:
    void reload();

private:
    // Private, so only instance() creates the registry.
    GlobalShortcuts();
    void addShortcut(const QString &id, const QString &label, void (GlobalShortcuts::*signal)(),
                     const QKeySequence &defaultKey = QKeySequence());

    QMap<QString, Shortcut> m_shortcuts;
    GlobalShortcutBackend *m_backend = nullptr;
};
