#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class HttpReply;

// Records what a reply of any HTTP layer emits. Layers may return objects that are not HttpReplys,
// so the signals are reached by their signatures.
//
//     ReplyCollector reply(http.get(url));
//     QVERIFY(reply.waitForFinished());
//     QCOMPARE(reply.data, QList<QByteArray>{"body"});
class ReplyCollector : public QObject
{
    Q_OBJECT

public:
    explicit ReplyCollector(QObject *reply = nullptr);
    void watch(QObject *reply);
    bool waitForFinished(int timeoutMs = 20000);

    QList<QByteArray> data;
    QStringList errors;
    int finishedCount = 0;
    // From the reply passed with finished().
    int statusCode = -1;
    QUrl url;
    QByteArray body;
    bool unanswered = false;
    // The order of the signals: "data", "error", "finished".
    QStringList order;

private slots:
    void onData(const QByteArray &bytes);
    void onError(const QString &message);
    void onFinished(const HttpReply &reply);
};
