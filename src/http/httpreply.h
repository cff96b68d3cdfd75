#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

// The answer to one exchange. Emits data() (success only: a 2xx status and no network error) at most
// once, error() for every other outcome, and then finished() exactly once; it releases itself after
// finished(), so callers never delete it. The accessors are only meant for the argument of finished().
// statusCode() is 2xx only for a success: a transfer that broke after a 2xx status reports 0 (its
// error text still names the status), and body() is then empty.
class HttpReply : public QObject
{
    Q_OBJECT

public:
    explicit HttpReply(QObject *parent = nullptr);

    virtual QUrl url() const = 0;
    virtual int statusCode() const = 0;
    virtual QString reasonPhrase() const;
    virtual QList<QPair<QByteArray, QByteArray>> headers() const;
    virtual QByteArray header(const QByteArray &name) const;
    virtual QByteArray body() const = 0;
    // The exchange failed with no answer at all: every attempt was cut by a time-out before its
    // answer's head was complete (a head that has only begun to come is no answer), or because its
    // body came slower than the client's floor.
    virtual bool unanswered() const;

signals:
    void data(const QByteArray &bytes);
    void error(const QString &message);
    void finished(const HttpReply &reply);
};

// For a reader, from within its handler of a reply's data(): the answer did not read whole (cut
// short, not well-formed, not of its kind). The caches of the chain then keep nothing of it, and an
// entry that gave it is removed, so that a later request asks the service again. Marks the reply
// and the replies of the layers below it.
void rejectAnswer(QObject *reply);
bool isAnswerRejected(const QObject *reply);
