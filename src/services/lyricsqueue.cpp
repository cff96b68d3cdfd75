#include "services/lyricsqueue.h"

#include "http/http.h"
#include "http/httpreply.h"
#include "http/httprequest.h"
#include "http/localcache.h"
#include "http/redactedurl.h"
#include "model/artist.h"
#include "model/fix.h"
#include "pipeline/itempointers.h"
#include "services/answertext.h"
#include "services/lyricspage.h"
#include "services/serviceconfig.h"
#include "services/servicehttp.h"
#include "services/serviceoutage.h"
#include "services/serviceurl.h"

#include <QDebug>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <atomic>

namespace {

std::atomic<int> s_counter{0};

// A lyrics service that failed this often in a row in a run is not asked again in that run: each
// song takes two exchanges, and lyrics are the least of a run's work.
constexpr int kFailuresBeforeGivingUp = 2;

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

QString lyricsCacheKey(const Fix *fix)
{
    return LocalCache::hash(fix->artistString() + QLatin1Char('|') + fix->title());
}

LyricsQueue::LyricsQueue(QObject *parent)
    : FixQueue(parent), m_cache(LocalCache::instance(QStringLiteral("lw"))),
      m_outage(new ServiceOutage(QStringLiteral("The lyrics service"), kFailuresBeforeGivingUp, this))
{
    setNumberedObjectName(this, s_counter);
    registerItemPointerTypes();
}

bool LyricsQueue::isAllowedPageUrl(const QUrl &url)
{
    const QUrl base(ServiceConfig::lyricsUrl());
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return false;
    }
    if (url.host().isEmpty() || url.host().compare(base.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (!url.userInfo().isEmpty()) {
        return false;
    }
    // The other scheme on the same host is fine; another port is another server.
    if ((url.port() >= 0 || base.port() >= 0) && effectivePort(url) != effectivePort(base)) {
        return false;
    }
    return true;
}

void LyricsQueue::processFix(Fix *fix)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString key = lyricsCacheKey(fix);
    if (m_cache->isCached(key)) {
        // Cleaned again as it is read: a NUL in the entry is dropped, not taken for its end (as
        // Qt 5 decodes a byte array, hence the size).
        const QByteArray value = m_cache->value(key);
        fix->setLyrics(answerLyrics(QString::fromUtf8(value.constData(), value.size())));
        emit processed(fix);
        return;
    }
    if (m_outage->isDown()) {
        // Nothing is cached: a later run asks again. The reason is logged with the first song.
        const QString text = m_outage->endedLookupError();
        if (text.isEmpty()) {
            emit processed(fix);
        } else {
            emit error(fix, text);
        }
        return;
    }

    const QUrl url = serviceUrl(ServiceConfig::lyricsUrl(), QStringLiteral("/api.php"),
                                {{QStringLiteral("func"), QStringLiteral("getSong")},
                                 {QStringLiteral("fmt"), QStringLiteral("xml")},
                                 {QStringLiteral("artist"), replaceCurlyApostrophe(fix->artistString())},
                                 {QStringLiteral("song"), replaceCurlyApostrophe(fix->title())}});
    QObject *reply = lyricsHttp()->get(url);
    m_outage->watch(reply);
    reply->setProperty("fix", QVariant::fromValue(FixPointer(fix)));
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(parseXml(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(requestError(QString)));
}

void LyricsQueue::storeNoLyrics(Fix *fix)
{
    if (fix) {
        m_cache->insert(lyricsCacheKey(fix), QByteArray());
    }
    emit processed(fix);
}

void LyricsQueue::parseXml(const QByteArray &bytes)
{
    Fix *fix = itemProperty<Fix>(sender(), "fix");
    const LyricsApiAnswer answer = readLyricsApiAnswer(bytes);
    if (!answer.errorText.isEmpty()) {
        // An answer broken before it named any page says nothing about the song: nothing is cached.
        if (answer.pageAddress.isEmpty()) {
            emit error(fix, QStringLiteral("Lyrics answer not readable: %1").arg(answer.errorText));
            return;
        }
        qWarning().noquote() << "Lyrics answer:" << answer.errorText;
    }
    // No page address is how the service says it has no lyrics for the song.
    if (answer.instrumental || answer.pageAddress.isEmpty() ||
        answer.pageAddress.contains(QLatin1String("action=edit"))) {
        storeNoLyrics(fix);
        return;
    }

    // The address comes from the answer: only the lyrics wiki's own pages are fetched.
    const QUrl page = QUrl::fromEncoded(answer.pageAddress.toUtf8());
    if (!isAllowedPageUrl(page)) {
        warn(fix, QStringLiteral("Lyrics page address refused: ") + redactedUrl(page));
        storeNoLyrics(fix);
        return;
    }
    HttpRequest request;
    request.url = page;
    // Every hop of a redirect is held to the lyrics host, as the address itself is.
    request.redirectsStayOnHost = true;
    QObject *reply = lyricsHttp()->request(request);
    m_outage->watch(reply);
    reply->setProperty("fix", QVariant::fromValue(FixPointer(fix)));
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(parseHtml(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(requestError(QString)));
}

void LyricsQueue::parseHtml(const QByteArray &bytes)
{
    Fix *fix = itemProperty<Fix>(sender(), "fix");
    if (bytes.size() > kMaxLyricsPageBytes) {
        warn(fix, QStringLiteral("Lyrics page of %1 bytes is too large to hold lyrics").arg(bytes.size()));
        storeNoLyrics(fix);
        return;
    }
    if (!isWholeLyricsPage(bytes)) {
        // A page sent without its length ends with the connection, so a close half-way looks like
        // its end: what it holds is neither the lyrics nor their absence, and is kept nowhere.
        rejectAnswer(sender());
        emit error(
            fix,
            QStringLiteral("Lyrics page cut short: %1 bytes without the end of the page").arg(bytes.size()));
        return;
    }
    const std::optional<QString> content = lyricsBoxContent(bytes);
    if (!content) {
        storeNoLyrics(fix);
        return;
    }
    // Refuses lyrics too long to be a song's words; an empty text is no lyrics.
    const QString text = lyricsPlainText(*content);
    const QString lyrics = answerLyrics(text);
    if (lyrics.isEmpty() && !text.isEmpty()) {
        // The cleaning has said so on standard error already.
        emit warning(fix, QStringLiteral("Lyrics of %1 characters refused: too long to be a song's words")
                              .arg(text.size()));
    }
    if (fix) {
        fix->setLyrics(lyrics);
        m_cache->insert(lyricsCacheKey(fix), lyrics.toUtf8());
    }
    emit processed(fix);
}

void LyricsQueue::warn(Fix *fix, const QString &message)
{
    qWarning().noquote() << message;
    emit warning(fix, message);
}

void LyricsQueue::requestError(const QString &message)
{
    emit error(itemProperty<Fix>(sender(), "fix"), message);
}
