#pragma once

#include <QByteArray>

#include <taglib/tiostream.h>

// A TagLib stream over a file that notices every failed read, write or
// resize (TagLib's own file stream ignores them), so that a save that went
// wrong half way is known. TagLib takes the file for the one named by name,
// so a temporary copy is read with the class of its original.
class CheckedFileStream : public TagLib::IOStream
{
public:
    CheckedFileStream(int descriptor, const QByteArray &name);
    ~CheckedFileStream() override;

    bool failed() const { return m_failed; }

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector &data) override;
    void insert(const TagLib::ByteVector &data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    void clear() override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

private:
    bool readAt(char *data, long size, long offset);
    bool writeAt(const char *data, long size, long offset);
    // Moves the bytes from `from` to the end of the file to `to`.
    bool moveTail(long from, long to);

    const int m_descriptor;
    const QByteArray m_name;
    long m_position = 0;
    bool m_failed = false;
};
