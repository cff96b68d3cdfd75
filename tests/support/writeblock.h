#pragma once

#include <QByteArray>
#include <QString>

// A file or folder the user may not write: immutable for root, who passes
// permission checks, else given a mode without write permission. Undone when
// it goes.
class WriteBlock
{
public:
    WriteBlock(const QString &path, unsigned blockedMode, unsigned restoredMode);
    ~WriteBlock();
    WriteBlock(const WriteBlock &) = delete;
    WriteBlock &operator=(const WriteBlock &) = delete;

    bool isBlocked() const { return m_blocked; }

private:
    bool setImmutable(bool on);

    const QByteArray m_path;
    const unsigned m_restoredMode;
    bool m_blocked = false;
};
