#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class HttpReply;
class LocalCache;

// Relays the origin's answer to a request that the local cache could not answer, and stores the
// body of a successful exchange before it relays finished(). Lives as a child of the origin's reply.
class WrappedHttpReply : public QObject
{
    Q_OBJECT

public:
    WrappedHttpReply(LocalCache *cache, const QString &path, QObject *originReply);

signals:
    void data(const QByteArray &bytes);
    void error(const QString &message);
    void finished(const HttpReply &reply);

private slots:
    void originData(const QByteArray &bytes);
    void originError(const QString &message);
    void originFinished(const HttpReply &reply);

private:
    LocalCache *m_cache;
    const QString m_path;
    QByteArray m_bytes;
    bool m_succeeded = false;
    bool m_failed = false;
};
