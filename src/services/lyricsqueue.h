#pragma once

#include "pipeline/fixqueue.h"

#include <QByteArray>
#include <QString>

class Fix;
class LocalCache;
class QUrl;
class ServiceOutage;

// The "lw" cache path of a fix's song: its joined artist names, "|" and its title.
QString lyricsCacheKey(const Fix *fix);

// Finds each fix's lyrics: from the "lw" cache, or from the lyrics wiki's API
// answer and then its song page. Every outcome but a failed request is
// cached, "no lyrics" as an empty value. Lives on the Worker thread; requests
// go through lyricsHttp(). After the service has failed twice in a row in a
// run, the run's later songs get no lyrics without asking (and nothing cached).
class LyricsQueue : public FixQueue
{
    Q_OBJECT

public:
    explicit LyricsQueue(QObject *parent = nullptr);

    // Caches "no lyrics" for the fix's song and reports the fix processed.
    void storeNoLyrics(Fix *fix);

    // Whether a page address from an API answer may be fetched: http or https
    // on the configured lyrics host (and port) only.
    static bool isAllowedPageUrl(const QUrl &url);

protected:
    void processFix(Fix *fix) override;

private slots:
    void parseXml(const QByteArray &bytes);
    void parseHtml(const QByteArray &bytes);
    void requestError(const QString &message);

private:
    // A page passed over: said on standard error and in the run's log.
    void warn(Fix *fix, const QString &message);

    LocalCache *const m_cache;
    ServiceOutage *const m_outage;
};
