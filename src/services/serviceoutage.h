#pragma once

#include <QObject>
#include <QString>

class HttpReply;

// A service's exchanges in one run, as its queue sends them: once several in a row have failed
// (no answer, a time-out, a server error, an answer out of bounds), the service is taken to be
// down, and the queue ends its remaining lookups at once instead of sending them, so that a dead
// service costs a few exchanges and not every lookup's retries. One exchange whose every attempt
// was waited out without an answer, or trickled slower than the client's floor, is enough: each
// such exchange costs all its time-outs.
// Lives on its queue's thread.
class ServiceOutage : public QObject
{
    Q_OBJECT

public:
    // `service` names it in the texts, e.g. "AcoustID".
    ServiceOutage(const QString &service, int failuresInARow, QObject *parent);

    // Follows a reply of the service's chain to its finished(HttpReply).
    void watch(QObject *reply);
    bool isDown() const { return m_failures >= m_failuresInARow; }
    // "AcoustID stopped answering; the remaining lookups were not sent"
    QString reason() const;
    static QString reasonFor(const QString &service);
    // An exchange that ended with this status tells of a failing service (0: no HTTP answer).
    static bool isServiceFailure(int status);
    // For the next lookup ended without being sent: the reason the first time, so that the run's log
    // has it once, and empty (a silent error) after that.
    QString endedLookupError();

    static constexpr int kFailuresInARow = 3;

private slots:
    void replyFinished(const HttpReply &reply);

private:
    const QString m_service;
    const int m_failuresInARow;
    int m_failures = 0;
    bool m_told = false;
};
