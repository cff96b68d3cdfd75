/*
 * Decodes a response body piece by piece into a buffer capped at a byte limit. An empty or
 * "identity" encoding copies the bytes through, while gzip, x-gzip and deflate go through one zlib
 * inflater. Any other encoding fails in the constructor. The first failure's reason is kept, and
 * every later add or finish returns false. Pieces are passed to add in order, then finish is
 * called once.
 */
#include "http/bodydecoder.h"

#include <zlib.h>

#include <cstring>

struct BodyDecoder::Inflater
{
    z_stream stream;
    bool ended = false; // the last member's end was seen
    // Set once any input reaches the inflater, so an empty compressed body still passes finish.
    bool started = false;
};

BodyDecoder::BodyDecoder(const QByteArray &contentEncoding, qint64 maxSize) : m_maxSize(maxSize)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity") {
        return;
    }
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate") {
        fail(QStringLiteral("unsupported content encoding ") + QString::fromLatin1(encoding));
        return;
    }
    m_inflater.reset(new Inflater);
    // Zeroed so that zalloc, zfree and opaque are null, which tells zlib to use its default
    // allocator.
    std::memset(&m_inflater->stream, 0, sizeof(m_inflater->stream));
    // 32 added: a gzip or a zlib header, whichever comes.
    if (inflateInit2(&m_inflater->stream, MAX_WBITS + 32) != Z_OK) {
        // Cleared so the destructor skips inflateEnd on a stream that never initialised. m_failed
        // makes add stop before it would treat the null inflater as identity.
        m_inflater.reset();
        fail(QStringLiteral("cannot decode the body"));
    }
}

BodyDecoder::~BodyDecoder()
{
    if (m_inflater) {
        inflateEnd(&m_inflater->stream);
    }
}

bool BodyDecoder::fail(const QString &why)
{
    if (!m_failed) {
        m_failed = true;
        m_error = why;
    }
    return false;
}

bool BodyDecoder::append(const char *data, qint64 size)
{
    // With m_maxSize 1000 and 900 bytes held, a 101-byte piece fails (1001 > 1000) and none of it
    // is kept, while a 100-byte piece is taken.
    if (qint64(m_bytes.size()) + size > m_maxSize) {
        return fail(QStringLiteral("body larger than %1 bytes").arg(m_maxSize));
    }
    m_bytes.append(data, int(size));
    return true;
}

bool BodyDecoder::add(const QByteArray &bytes)
{
    if (m_failed) {
        return false;
    }
    if (!m_inflater) {
        return append(bytes.constData(), bytes.size());
    }
    z_stream &stream = m_inflater->stream;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    // Each inflate call fills at most these 64 KiB, which are appended before the next call reuses
    // them.
    char buffer[65536];
    while (stream.avail_in > 0) {
        if (m_inflater->ended) {
            // Another gzip member follows the last one.
            if (inflateReset(&stream) != Z_OK) {
                return fail(QStringLiteral("cannot decode the body"));
            }
            m_inflater->ended = false;
        }
        m_inflater->started = true;
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        const int result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress was possible; a bad header or checksum ends decoding.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            return fail(QStringLiteral("malformed compressed body"));
        }
        // Checked after each piece, so that the bound holds however much a piece expands.
        if (!append(buffer, qint64(sizeof(buffer) - stream.avail_out))) {
            return false;
        }
        if (result == Z_STREAM_END) {
            // Left set if the piece ends here, so finish sees a whole body.
            m_inflater->ended = true;
        } else if (result == Z_BUF_ERROR && stream.avail_out != 0) {
            // No progress despite free output room: repeating the call would loop on the same
            // state.
            break;
        }
    }
    return true;
}

bool BodyDecoder::finish()
{
    if (m_failed) {
        return false;
    }
    if (m_inflater && m_inflater->started && !m_inflater->ended) {
        return fail(QStringLiteral("compressed body cut short"));
    }
    return true;
}
