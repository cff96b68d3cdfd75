#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Turns an answer's body, as it arrives, into its decoded bytes ("gzip", "x-gzip", "deflate" or none),
// never holding more than a given number of decoded bytes: a small compressed body cannot grow past
// the bound, and one that was cut short is told apart from a whole one.
class BodyDecoder
{
public:
    // contentEncoding: the answer's "Content-Encoding" value; maxSize: the most decoded bytes allowed.
    BodyDecoder(const QByteArray &contentEncoding, qint64 maxSize);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    // Decodes the next piece of the body and appends it to the result; false once anything is wrong
    // (the reason is in errorString()), after which nothing more is taken.
    bool add(const QByteArray &bytes);
    // The body has ended: false when it is incomplete.
    bool finish();

    const QByteArray &bytes() const { return m_bytes; }
    QString errorString() const { return m_error; }

private:
    struct Inflater;

    bool fail(const QString &why);
    bool append(const char *data, qint64 size);

    qint64 m_maxSize;
    QByteArray m_bytes;
    QString m_error;
    std::unique_ptr<Inflater> m_inflater;
    bool m_failed = false;
};
