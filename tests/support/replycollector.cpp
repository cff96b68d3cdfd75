/*
 * Records a reply's signals into public fields and notes their order. It connects by signature, so
 * any object that emits data, error and finished can be watched. waitForFinished runs events until
 * finished arrives.
 */
#include "replycollector.h"

#include "http/httpreply.h"

#include <QTest>

ReplyCollector::ReplyCollector(QObject *reply)
{
    if (reply) {
        watch(reply);
    }
}

void ReplyCollector::watch(QObject *reply)
{
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(onData(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(onError(QString)));
    connect(reply, SIGNAL(finished(HttpReply)), this, SLOT(onFinished(HttpReply)));
}

bool ReplyCollector::waitForFinished(int timeoutMs)
{
    return QTest::qWaitFor([this] { return finishedCount > 0; }, timeoutMs);
}

void ReplyCollector::onData(const QByteArray &bytes)
{
    data << bytes;
    order << QStringLiteral("data");
}

void ReplyCollector::onError(const QString &message)
{
    errors << message;
    order << QStringLiteral("error");
}

// Every finished overwrites these fields, so they hold the last reply's values.
void ReplyCollector::onFinished(const HttpReply &reply)
{
    ++finishedCount;
    statusCode = reply.statusCode();
    url = reply.url();
    body = reply.body();
    unanswered = reply.unanswered();
    order << QStringLiteral("finished");
}
