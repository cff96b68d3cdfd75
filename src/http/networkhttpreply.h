#pragma once

#include "http/httpreply.h"
#include "http/httprequest.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class BodyDecoder;
class Http;
class QDateTime;
class QTimer;

// One exchange over a sequence of network attempts: redirects, retries of server errors and
// time-outs each start a new attempt, while the caller sees one reply. It deletes itself after
// finished(); one still under way when its thread ends goes with that thread's network manager.
class NetworkHttpReply : public HttpReply
{
    Q_OBJECT

public:
    NetworkHttpReply(const HttpRequest &request, Http *client);
    ~NetworkHttpReply() override;

    QUrl url() const override;
    int statusCode() const override;
    QString reasonPhrase() const override;
    QList<QPair<QByteArray, QByteArray>> headers() const override;
    QByteArray header(const QByteArray &name) const override;
    QByteArray body() const override;
    bool unanswered() const override;

    // Where a redirect from `from` with the given "Location" value leads, relative targets resolved
    // against `from`. An invalid URL, with the reason in *why, when it must not be followed:
    // no target, a scheme other than http and https, or a step from https down to http.
    static QUrl redirectTarget(const QUrl &from, const QByteArray &location, QString *why = nullptr);
    static bool sameOrigin(const QUrl &a, const QUrl &b);
    // The wait asked for by a "Retry-After" value (seconds or an HTTP date) in ms; -1 when unusable.
    static qint64 retryAfterMilliseconds(const QByteArray &value, const QDateTime &now);

signals:
    // Each network attempt (the first, a redirect's, a retry's) starts; it has left once its
    // answer's head is in or it has ended. A throttle spaces requests by the latter.
    void attemptStarted();
    void attemptLeft();
    // A retry or a redirect is due. While something listens (a throttle), the attempt waits for
    // startAttempt(), so that it is spaced like any other request.
    void attemptDue();

public slots:
    void startAttempt();

private slots:
    void replyFinished();
    void headReceived();
    void checkHead();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void readTimeout();
    void checkBodyRate();
    void deadlinePassed();
    void issue();
    void readBody();

private:
    void nextAttempt();
    void dropNetworkReply(bool abort);
    bool retryLater(qint64 retryAfterMs);
    void succeed();
    void fail(const QString &detail);
    void captureAttempt();
    QString errorMessage() const;
    bool hasSupportedOperation() const;

    HttpRequest m_request;
    // The header set actually sent: the request's own or the client's, less what a redirect dropped.
    QHash<QByteArray, QByteArray> m_headers;
    QPointer<QNetworkReply> m_networkReply;
    QTimer *m_readTimeoutTimer;
    QTimer *m_retryTimer;
    QTimer *m_deadlineTimer;
    // Ticks every m_stallWindow ms while a body is due, to hold it to the floor.
    QTimer *m_stallTimer;
    // Copied from the issuing client, so that a reply never reaches back into it.
    int m_retryDelay;
    int m_maxRetryAfter;
    int m_maxAttempts;
    qint64 m_maxBodySize;
    int m_minBodyRate;
    int m_stallWindow;
    QList<QByteArray> m_credentialHeaders;
    // The body of the attempt under way, decoded as it arrives; made when its head is in.
    std::unique_ptr<BodyDecoder> m_decoder;
    int m_retryCount = 0;
    int m_redirectCount = 0;
    // Attempts issued, and those of them cut by a time-out before their answer's head was in, or
    // because their body came slower than the floor.
    int m_attempts = 0;
    int m_unansweredAttempts = 0;
    qint64 m_bytesSeen = 0;
    // The attempt's head has been read; the body it announces, -1 when it gives no length.
    bool m_headChecked = false;
    qint64 m_expectedLength = -1;
    // Body bytes as they came, before any decoding.
    qint64 m_bodyBytes = 0;
    qint64 m_errorBodyBytes = 0;
    // Body bytes of the attempt (of any status) when its current stall window began.
    qint64 m_windowStartBytes = 0;
    bool m_errorBodyEnded = false;
    QByteArray m_bytes;
    // Kept from the last attempt, so the accessors still answer after the network reply is gone.
    QUrl m_url;
    int m_statusCode = 0;
    QString m_reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> m_rawHeaders;
    bool m_done = false;
    bool m_attemptLeft = true;
};
