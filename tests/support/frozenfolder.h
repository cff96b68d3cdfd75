#pragma once

#include <QByteArray>
#include <QString>

// A folder whose entries cannot change (no file made or removed in it) while
// its files stay writable, as a folder the user may not write: immutable for
// root, who passes permission checks, else without write permission. Undone
// when it goes.
class FrozenFolder
{
public:
    explicit FrozenFolder(const QString &folder);
    ~FrozenFolder();
    FrozenFolder(const FrozenFolder &) = delete;
    FrozenFolder &operator=(const FrozenFolder &) = delete;

    bool isFrozen() const { return m_frozen; }

private:
    bool setImmutable(bool on);

    const QByteArray m_folder;
    bool m_frozen = false;
};
