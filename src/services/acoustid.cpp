#include "services/acoustid.h"

#include "http/http.h"
#include "http/httpreply.h"
#include "services/serviceconfig.h"
#include "services/servicehttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

std::atomic<int> AcoustID::s_fingerprintTimeout{AcoustID::kFingerprintTimeoutMs};

AcoustID::AcoustID()
{
    setObjectName(QStringLiteral("AcoustID"));
}

AcoustID *AcoustID::instance()
{
    static AcoustID *const s_instance = [] {
        auto *client = new AcoustID;
        // The fingerprint queue may ask first, from a thread that ends with the run; the check's
        // replies need a thread that stays.
        if (const QCoreApplication *app = QCoreApplication::instance()) {
            client->moveToThread(app->thread());
        }
        return client;
    }();
    return s_instance;
}

int AcoustID::fingerprintTimeout()
{
    return s_fingerprintTimeout.load();
}

void AcoustID::setFingerprintTimeout(int milliseconds)
{
    s_fingerprintTimeout = milliseconds;
}

QString AcoustID::fingerprinterProgram()
{
    const QString beside = QCoreApplication::applicationDirPath();
    if (!beside.isEmpty()) {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("fpcalc"), {beside});
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("fpcalc"));
}

Chromaprint AcoustID::parseOutput(const QByteArray &output)
{
    Chromaprint result;
    int start = 0;
    // Only complete lines: a last line without its line break may have been cut short.
    for (int end = output.indexOf('\n'); end >= 0; start = end + 1, end = output.indexOf('\n', start)) {
        const QByteArray line = output.mid(start, end - start);
        if (line.startsWith("DURATION=")) {
            bool ok = false;
            const int duration = line.mid(9).trimmed().toInt(&ok);
            result.duration = ok ? duration : 0;
        } else if (line.startsWith("FINGERPRINT=")) {
            QByteArray text = line.mid(12).trimmed();
            const int nul = text.indexOf('\0');
            if (nul >= 0) {
                text.truncate(nul);
            }
            result.fingerprint = QString::fromLatin1(text);
        }
    }
    return result;
}

Chromaprint AcoustID::fingerprint(const QString &path) const
{
    return fingerprint(path, nullptr);
}

Chromaprint AcoustID::fingerprint(const QString &path, const std::atomic<bool> *abandon) const
{
    const QString program = fingerprinterProgram();
    if (program.isEmpty()) {
        qWarning() << "fpcalc"
                   << "program not found beside the application nor on the PATH";
        return {};
    }
    QProcess process;
    process.setProgram(program);
    // "--": a file name that begins with "-" is never taken for an option.
    process.setArguments({QStringLiteral("--"), QFileInfo(path).absoluteFilePath()});
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    // Waited for in short slices, so that an abandoned run is noticed while the program works.
    constexpr int kSliceMs = 50;
    QElapsedTimer elapsed;
    elapsed.start();
    bool done = false;
    bool abandoned = false;
    while (!done) {
        const qint64 left = fingerprintTimeout() - elapsed.elapsed();
        if (left <= 0) {
            break;
        }
        done = process.waitForFinished(int(std::min<qint64>(left, kSliceMs)));
        if (!done && process.state() == QProcess::NotRunning) {
            break;
        }
        if (!done && abandon && abandon->load()) {
            abandoned = true;
            break;
        }
    }
    if (!done) {
        if (!abandoned) {
            qWarning() << "fpcalc" << process.errorString();
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        return {};
    }
    return parseOutput(process.readAllStandardOutput());
}

QObject *AcoustID::send(const HttpRequest &lookup) const
{
    return acoustIdHttp()->request(lookup);
}

QByteArray AcoustID::cachedAnswer(const HttpRequest &lookup) const
{
    return acoustIdHttp()->cachedBody(lookup);
}

void AcoustID::dropCachedAnswer(const HttpRequest &lookup) const
{
    acoustIdHttp()->dropCached(lookup);
}

HttpRequest AcoustID::lookupRequest(const Chromaprint &chromaprint) const
{
    const QString clientKey = ServiceConfig::acoustIdClientKey();
    if (clientKey.isEmpty()) {
        return {};
    }
    // The '+' signs are part of the service's syntax and are sent as they are.
    QUrl url(ServiceConfig::acoustIdUrl() + QStringLiteral("/v2/lookup"), QUrl::TolerantMode);
    url.setQuery(QStringLiteral("meta=recordings+releasegroups+releases+tracks+compress"),
                 QUrl::TolerantMode);
    QMap<QString, QString> form;
    form.insert(QStringLiteral("client"), clientKey);
    form.insert(QStringLiteral("duration"), QString::number(chromaprint.duration));
    form.insert(QStringLiteral("fingerprint"), chromaprint.fingerprint);
    form.insert(QStringLiteral("format"), QStringLiteral("json"));
    HttpRequest request = acoustIdHttp()->formPost(url, form);
    // The lookup's answer is cached as the service's: whatever another address says (a login page,
    // a portal) is none, and a POST sent on would hand the client key to it.
    request.redirectsFollowed = false;
    return request;
}

void AcoustID::check()
{
    // Straight to the service, past every cache: a lookup without parameters must be refused.
    const QUrl url(ServiceConfig::acoustIdUrl() + QStringLiteral("/v2/lookup"), QUrl::TolerantMode);
    QObject *reply = Http::instance()->get(url);
    connect(reply, SIGNAL(finished(HttpReply)), this, SLOT(checkFinished(HttpReply)));
}

void AcoustID::checkFinished(const HttpReply &reply)
{
    emit checked(reply.statusCode() == 400);
}
