/*
 * Serves canned AcoustID lookup answers from a LoopbackServer for tests. The constructor registers
 * answer() as the handler for "/v2/lookup" and passes it the fixture folder it keeps. configure()
 * writes this server's address and a client key into QSettings, so the program under test sends
 * its lookups here. answer() is static and reads only its arguments and the fixture files.
 */
#include "acoustidstandin.h"

#include <QFile>
#include <QSettings>

namespace {

// Returns the first form value under key. An absent key and an empty value both give an empty
// string.
QString formValue(const LoopbackServer::Request &request, const QString &key)
{
    for (const QPair<QString, QString> &item : request.formItems()) {
        if (item.first == key) {
            return item.second;
        }
    }
    return QString();
}

// Sets *found to whether the file opened. A fixture that exists but is empty still counts as
// found, with an empty body.
QByteArray readFile(const QString &path, bool *found)
{
    QFile file(path);
    *found = file.open(QIODevice::ReadOnly);
    return *found ? file.readAll() : QByteArray();
}

} // namespace

AcoustIdStandIn::AcoustIdStandIn(const QString &fixtureDir) : m_fixtureDir(fixtureDir)
{
    m_server.setHandler(QStringLiteral("/v2/lookup"), [this](const LoopbackServer::Request &request) {
        return answer(m_fixtureDir, request);
    });
}

QString AcoustIdStandIn::baseUrl() const
{
    QString url = m_server.url(QStringLiteral("/")).toString();
    // Drops the trailing slash of the root URL, so callers can append paths such as "/v2/lookup"
    // directly.
    url.chop(1);
    return url;
}

void AcoustIdStandIn::configure(const QString &clientKey) const
{
    QSettings settings;
    settings.setValue(QStringLiteral("acoustIdUrl"), baseUrl());
    settings.setValue(QStringLiteral("acoustIdClientKey"), clientKey);
}

// Runs on the server's thread; touches only the fixture files.
LoopbackServer::Answer AcoustIdStandIn::answer(const QString &fixtureDir,
                                               const LoopbackServer::Request &request)
{
    const QByteArray json = QByteArrayLiteral("application/json; charset=utf-8");
    if (request.method != "POST" || formValue(request, QStringLiteral("client")).isEmpty()) {
        return LoopbackServer::Answer::text(
            400,
            R"({"status": "error", "error": {"code": 1, "message": "missing required parameter \"client\""}})",
            json);
    }
    const QString fingerprint = formValue(request, QStringLiteral("fingerprint"));
    // The scripted names are tested before the fixture lookup, so a file named "empty.json",
    // "notjson.json" or "down.json" is never served.
    if (fingerprint == QLatin1String("empty")) {
        return LoopbackServer::Answer::text(200, QByteArray(), json);
    }
    if (fingerprint == QLatin1String("notjson")) {
        return LoopbackServer::Answer::text(200, "<html><body>Bad gateway</body></html>", "text/html");
    }
    if (fingerprint == QLatin1String("down")) {
        return LoopbackServer::Answer::text(503, "Service Unavailable");
    }
    bool found = false;
    // Only plain names reach the file system.
    if (!fingerprint.isEmpty() && !fingerprint.contains(QLatin1Char('/')) &&
        !fingerprint.contains(QLatin1Char('.'))) {
        const QByteArray body =
            readFile(fixtureDir + QLatin1Char('/') + fingerprint + QStringLiteral(".json"), &found);
        if (found) {
            return LoopbackServer::Answer::text(200, body, json);
        }
    }
    // found is still false here. A duration of "180" reads "duration-180.json", while a value that
    // is not a number skips the file read and gives the empty result list.
    bool isNumber = false;
    const int duration = formValue(request, QStringLiteral("duration")).toInt(&isNumber);
    const QByteArray body =
        isNumber ? readFile(fixtureDir + QStringLiteral("/duration-%1.json").arg(duration), &found)
                 : QByteArray();
    return LoopbackServer::Answer::text(200, found ? body : QByteArray(R"({"status": "ok", "results": []})"),
                                        json);
}
