#pragma once

#include <QByteArray>
#include <QString>

// A file that cannot be opened for writing, as a file the user may not write:
// immutable for root, who passes permission checks, else without write
// permission. Undone when it goes.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const QString &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    bool isReadOnly() const { return m_readOnly; }

private:
    bool setImmutable(bool on);

    const QByteArray m_path;
    bool m_readOnly = false;
};
