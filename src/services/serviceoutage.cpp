#include "services/serviceoutage.h"

#include "http/httpreply.h"

#include <algorithm>

ServiceOutage::ServiceOutage(const QString &service, int failuresInARow, QObject *parent)
    : QObject(parent), m_service(service), m_failuresInARow(failuresInARow)
{}

void ServiceOutage::watch(QObject *reply)
{
    // Replies come from any layer of the chain, so the signal is reached by its signature.
    connect(reply, SIGNAL(finished(HttpReply)), this, SLOT(replyFinished(HttpReply)));
}

QString ServiceOutage::reason() const
{
    return reasonFor(m_service);
}

QString ServiceOutage::reasonFor(const QString &service)
{
    return QStringLiteral("%1 stopped answering; the remaining lookups were not sent").arg(service);
}

QString ServiceOutage::endedLookupError()
{
    if (m_told) {
        return QString();
    }
    m_told = true;
    return reason();
}

bool ServiceOutage::isServiceFailure(int status)
{
    // Any answer of the service's own, a refusal included, shows it is there; no status at all (the
    // client's own failures), a server error or "too many requests" does not.
    return status == 0 || status >= 500 || status == 429 || status == 408;
}

void ServiceOutage::replyFinished(const HttpReply &reply)
{
    if (reply.unanswered()) {
        m_failures = std::max(m_failures + 1, m_failuresInARow);
        return;
    }
    m_failures = isServiceFailure(reply.statusCode()) ? m_failures + 1 : 0;
}
