#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// Files below the program's cache folder (cacheLocation()), reached from it one level at a time
// without following a link: whatever is planted in the cache (a link, a FIFO, a folder where a file
// belongs) never makes a read or a write reach outside it, nor hang. Paths are relative to the cache
// folder ("mb/1/m/b1flp9hsk2x", "files/x/y/_cover"); parts that are empty, "." or ".." are refused.
namespace CacheFile {

// A descriptor closed when it goes out of scope.
struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(-1); }
    void reset(int value);
    int release();
};

bool isSafeRelativePath(const QString &path);

// The folder that holds the file at path; -1 when a level is missing or is not a real folder.
// With create, missing levels are made, and a link or a file where a folder belongs is removed.
int openParent(const QString &path, bool create, QByteArray *fileName);

// A read-only descriptor of the regular file at path, opened without blocking; -1 for anything
// else (nothing there, a link, a FIFO, a device, a folder).
int openRegular(const QString &path, struct stat *info);

enum class ReadResult
{
    Read,
    Missing,
    TooLarge
};
// The whole file, when it is a regular file of at most maxBytes. A larger one is removed (it is of
// no use to anyone and must never be read whole).
ReadResult read(const QString &path, qint64 maxBytes, QByteArray *bytes, struct stat *info = nullptr);

// Replaces the file through a temporary beside it and a rename, so that readers see the old bytes or
// the new ones, and a link at its place is replaced, never followed. mtimeMs >= 0 stamps the file.
bool write(const QString &path, const QByteArray &bytes, qint64 mtimeMs = -1);

// Removes the entry at path (a file, a link or a FIFO; never what a link points at).
bool remove(const QString &path);

// True when path leads to a real folder of the cache, no level of it a link.
bool isRealFolder(const QString &path);

} // namespace CacheFile
