#pragma once

#include "http/httprequest.h"
#include "services/chromaprint.h"
#include "services/webservice.h"

#include <QByteArray>
#include <QString>

#include <atomic>

class HttpReply;

// The process-wide AcoustID client: fingerprints files with the external fpcalc program, looks
// fingerprints up, and answers the check before a run. Created on first use, never deleted; it
// always lives on the main thread, whichever thread asked first.
class AcoustID : public WebService
{
    Q_OBJECT

public:
    static AcoustID *instance();

    // Runs fpcalc on one file and waits for it, at most fingerprintTimeout() ms; a program still
    // running then is killed and reaped. Safe on any thread. The empty record when nothing was read.
    Chromaprint fingerprint(const QString &path) const;
    // The same, but a program still running when `abandon` turns true is killed and reaped at once,
    // so that a stopped run need not wait for it.
    Chromaprint fingerprint(const QString &path, const std::atomic<bool> *abandon) const;

    // The POST of a lookup; its URL is empty when no client key is configured (nothing is to be
    // sent then).
    HttpRequest lookupRequest(const Chromaprint &chromaprint) const;
    // Sends it through the "ai" chain; the reply emits data(QByteArray), error(QString) and
    // finished(HttpReply).
    QObject *send(const HttpRequest &lookup) const;
    // The answer the local cache holds for the lookup, read at once; empty when it holds none.
    QByteArray cachedAnswer(const HttpRequest &lookup) const;
    // Drops a cached answer that did not read, so that the next run asks again.
    void dropCachedAnswer(const HttpRequest &lookup) const;

    void check() override;

    // fpcalc beside the program, else on the PATH; empty when there is none.
    static QString fingerprinterProgram();
    // Reads the complete lines of the program's output; its exit status says nothing (Debian's
    // fpcalc fails every file shorter than 120 s after printing a good fingerprint).
    static Chromaprint parseOutput(const QByteArray &output);

    static constexpr int kFingerprintTimeoutMs = 30000;
    static int fingerprintTimeout();
    // For tests of a program that never ends.
    static void setFingerprintTimeout(int milliseconds);

private slots:
    void checkFinished(const HttpReply &reply);

private:
    AcoustID();

    static std::atomic<int> s_fingerprintTimeout;
};
