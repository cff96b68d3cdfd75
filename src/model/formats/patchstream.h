#pragma once

#include <QByteArray>

#include <taglib/tiostream.h>

#include <vector>

struct stat;

// A TagLib stream over a file that never writes to it: what TagLib writes,
// inserts and removes is kept as a list of pieces (runs of the file as it
// is, and new bytes), and reads see the file as TagLib left it. The caller
// then puts that content into the file in whatever way is safest. TagLib
// takes the file for the one named by name.
class PatchStream : public TagLib::IOStream
{
public:
    // One run of the new content: length bytes taken from the file at
    // source, or, when source is negative, from the new bytes at dataOffset.
    struct Piece
    {
        long long length = 0;
        long long source = -1;
        long long dataOffset = 0;
    };

    // status is the file as it was opened: what it is read as.
    PatchStream(int descriptor, const QByteArray &name, const struct stat &status, bool readOnly);
    ~PatchStream() override;

    // True once a read of the file failed: the content is then unknown.
    bool failed() const { return m_failed; }
    long long originalLength() const { return m_originalLength; }
    const std::vector<Piece> &pieces() const { return m_pieces; }
    // The bytes of a piece of new bytes.
    const char *bytes(const Piece &piece) const { return m_added.data() + piece.dataOffset; }
    int descriptor() const { return m_descriptor; }
    // True while the file has the size and change time it was opened with. Another program that
    // appends to it or rewrites it meanwhile would lose its bytes to a commit of this content; once
    // it did, changedMeanwhile() tells so.
    bool unchangedSinceOpened() const;
    // The same once this content was written into the file itself up to writtenEnd: the change
    // time is then ours, only a size beyond what was written tells of another writer.
    bool unchangedSinceWritten(long long writtenEnd) const;
    // The same for the file once a copy took its name: a rename moves the change time, so its size
    // and modification time tell.
    bool unchangedSinceReplaced() const;
    // Another program's bytes were found where this content was to go.
    void noteChangedMeanwhile() const { m_changedMeanwhile = true; }
    bool changedMeanwhile() const { return m_changedMeanwhile; }
    // The new content is in the file, and another program's bytes follow it (or, where they could
    // not be added, a warning said where they are).
    void noteNewContentKept() const { m_newContentKept = m_changedMeanwhile = true; }
    bool newContentKept() const { return m_newContentKept; }
    // Why the content could not be put into the file: the first error met (an errno), 0 when none
    // was.
    void noteFailure(int error) const
    {
        if (m_failure == 0) {
            m_failure = error;
        }
    }
    int failure() const { return m_failure; }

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
    // Makes the content [start, start + removed) hold data instead.
    void replace(long long start, long long removed, const TagLib::ByteVector &data);
    // The index of the piece that starts at offset, splitting one if need be;
    // the number of pieces when offset is the end.
    size_t splitAt(long long offset);
    bool readFile(char *data, long long size, long long offset);

    const int m_descriptor;
    const QByteArray m_name;
    const long long m_originalLength;
    const bool m_readOnly;
    const long long m_changedNs;
    const long long m_modifiedNs;
    mutable bool m_changedMeanwhile = false;
    mutable bool m_newContentKept = false;
    mutable int m_failure = 0;
    std::vector<Piece> m_pieces;
    // Every new byte, one write after another: pieces are plain values, so
    // thousands of small writes (an Ogg file's page numbers) cost no
    // allocation each.
    std::vector<char> m_added;
    long long m_length = 0;
    long long m_position = 0;
    bool m_failed = false;
    // Where a search for an offset may start: a piece and its offset. TagLib
    // reads and writes Ogg pages one after another, thousands of them.
    size_t m_hintIndex = 0;
    long long m_hintStart = 0;
    // TagLib reads in small blocks while it looks for frames and atoms.
    std::vector<char> m_cache;
    long long m_cacheOffset = -1;
};
