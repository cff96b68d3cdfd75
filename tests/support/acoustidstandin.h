#pragma once

#include "loopbackserver.h"

#include <QString>

// A loopback AcoustID lookup service. A POST to "/v2/lookup" is answered from the fixture folder:
// "<fingerprint>.json" for the form's fingerprint, else "duration-<duration>.json", else a 200 with
// no results. Three fingerprints script failures: "empty" (a 200 without body), "notjson" (an HTML
// page) and "down" (a 503). A request without a client key or any other GET gets the service's 400.
//
//     AcoustIdStandIn standIn(fixtureFolder);
//     standIn.configure();  // the settings now send AcoustID lookups here, with a client key
class AcoustIdStandIn
{
public:
    explicit AcoustIdStandIn(const QString &fixtureDir);

    LoopbackServer &server() { return m_server; }
    QString baseUrl() const;
    // Sets "acoustIdUrl" to this stand-in and "acoustIdClientKey" to the key.
    void configure(const QString &clientKey = QStringLiteral("TestKey1")) const;
    int lookupCount() const { return m_server.requestCount(QStringLiteral("/v2/lookup")); }

    // The answer to a lookup from the fixtures of a folder; safe on any thread.
    static LoopbackServer::Answer answer(const QString &fixtureDir, const LoopbackServer::Request &request);

private:
    const QString m_fixtureDir;
    LoopbackServer m_server;
};
