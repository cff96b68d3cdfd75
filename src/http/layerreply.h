#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class HttpReply;

// The reply of a layer that is not itself an HttpReply: it emits the same three signals as one, and
// notes what the reply it waits on delivered before that reply's finished(), so that only a whole,
// successful exchange is taken for one.
class LayerReply : public QObject
{
    Q_OBJECT

public:
    explicit LayerReply(QObject *parent = nullptr);

signals:
    void data(const QByteArray &bytes);
    void error(const QString &message);
    void finished(const HttpReply &reply);

protected:
    // Starts noting what `reply` delivers, forgetting what an earlier one did, and connects its
    // finished(HttpReply) to `finishedSlot` (a SLOT() of this object). The reply may come from any
    // layer, not necessarily an HttpReply, so its signals are reached by their signatures.
    void watch(QObject *reply, const char *finishedSlot);
    // data() and no error() came, and `reply`, the watched reply's finished() argument, is a 2xx.
    bool succeeded(const HttpReply &reply) const;
    QByteArray watchedBytes() const { return m_bytes; }
    QString watchedError() const { return m_errorText; }

private slots:
    void watchedData(const QByteArray &bytes);
    void watchedErrorText(const QString &message);

private:
    QByteArray m_bytes;
    QString m_errorText;
    bool m_gotData = false;
    bool m_gotError = false;
};
