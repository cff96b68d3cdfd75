#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

class ConnectionPool;
class QTcpSocket;

// One HTTP/1.1 exchange (GET, HEAD or POST), read strictly: every answer of the program comes through
// here, so one rule decides what is a whole answer. The connection comes from the thread's pool when
// one to the same origin is idle (TLS for https), and goes back to it after an answer read whole that
// lets it be kept. Qt's own client does not honour the read buffer size for requests with a body, is
// lenient about framing and sends requests again on its own; this one takes bytes from its socket only
// while what it holds unread is within readBufferSize(), and the kernel's flow control holds the
// server back meanwhile. The answer's head is bounded too: its line length, its bytes, its lines and
// the interim (1xx) answers before it.
class SocketNetworkReply : public QNetworkReply
{
    Q_OBJECT

public:
    // Without a pool, the connection is the exchange's own and closed after it.
    SocketNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                       const QByteArray &body, ConnectionPool *pool, QObject *parent);
    ~SocketNetworkReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

    static constexpr int kMaxLineBytes = 16 * 1024;
    // The whole head, interim answers and a chunked body's trailer included.
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeaderLines = 128;
    static constexpr int kMaxInterimAnswers = 8;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private slots:
    void sendRequest();
    void readSocket();
    void requestWritten();
    void socketError();
    void socketClosed();

private:
    enum class State
    {
        Connecting,
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailer,
        Done
    };

    enum class Step
    {
        Progress,
        NeedInput,
        NeedRoom,
        Ended
    };

    void connectSocket();
    void adoptSocket(QTcpSocket *socket);
    void dropSocket();
    bool retryOnNewConnection();
    bool canKeepConnection() const;
    // Parses what it can of the input: one line, or the body bytes there is room for.
    Step parseStep();
    bool takeLine(QByteArray *line, bool countsToHead);
    bool headLine(const QByteArray &line);
    bool headEnded();
    void takeBody(qint64 count);
    void succeed();
    void fail(NetworkError code, const QString &text);
    void scheduleRead();
    qint64 room() const;

    QTcpSocket *m_socket = nullptr;
    QPointer<ConnectionPool> m_pool;
    QString m_origin;
    QUrl m_url;
    // Kept until the answer begins, for a send on a new connection.
    QByteArray m_requestBytes;
    // The connection came from the pool; some of the request has left; some of the answer has come.
    bool m_reused = false;
    bool m_wrote = false;
    bool m_answerStarted = false;
    // The answer lets the connection be kept: HTTP/1.1 without "Connection: close".
    bool m_keepAlive = false;
    State m_state = State::Connecting;
    // Read from the socket; parsed up to m_inputPos.
    QByteArray m_input;
    int m_inputPos = 0;
    // Body bytes for the reader; read up to m_bufferPos.
    QByteArray m_buffer;
    int m_bufferPos = 0;
    qint64 m_headBytes = 0;
    int m_headerLines = 0;
    int m_interimAnswers = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    // Body bytes still to come for a sized body or the current chunk; -1 until the connection ends.
    qint64 m_left = -1;
    qint64 m_total = -1;
    qint64 m_received = 0;
    bool m_chunked = false;
    bool m_peerClosed = false;
    bool m_readScheduled = false;
    bool m_constructing = false;
};
