#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>

class QTcpSocket;

// One HTTP/1.1 exchange of a request with a body, over a connection of its own (TLS for https) that
// is closed after the answer. Qt's own client does not honour the read buffer size for such
// requests, so an endless answer would be taken in whole while the thread that reads it is busy;
// this one takes bytes from its socket only while what it holds unread is within readBufferSize(),
// and the kernel's flow control holds the server back meanwhile. The answer's head is bounded too:
// its line length, its bytes, its lines and the interim (1xx) answers before it.
class SocketNetworkReply : public QNetworkReply
{
    Q_OBJECT

public:
    SocketNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                       const QByteArray &body, QObject *parent);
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
    QByteArray m_requestBytes;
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
