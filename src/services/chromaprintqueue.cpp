#include "services/chromaprintqueue.h"

#include "http/localcache.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "services/acoustid.h"

#include <QFileInfo>
#include <QThread>

namespace {

std::atomic<int> s_counter{0};

} // namespace

ChromaprintQueue::ChromaprintQueue(QObject *parent)
    : TrackQueue(parent), m_cache(LocalCache::instance(QStringLiteral("cp")))
{
    setNumberedObjectName(this, s_counter);
    m_cache->setMaxSeconds(0);
    m_cache->setMaxSize(0);
}

bool ChromaprintQueue::runsInOwnThread() const
{
    return true;
}

QString ChromaprintQueue::cachedFingerprint(const QString &entry, const QString &filePath) const
{
    if (!m_cache->isCached(entry)) {
        return QString();
    }
    // Keyed by path alone: a file replaced or re-encoded under the same path since the entry was
    // written would otherwise keep another song's fingerprint for ever.
    const QFileInfo stored(m_cache->directory() + entry);
    const QFileInfo file(filePath);
    if (!file.exists() || file.lastModified() > stored.lastModified()) {
        return QString();
    }
    QByteArray bytes = m_cache->value(entry);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return QString::fromUtf8(bytes);
}

void ChromaprintQueue::cannotFix(Track *track, const QString &message)
{
    // The status first, so that listeners to its change already see Cannot Fix at the error.
    track->setStatus(TrackStatus::CannotFix);
    track->setStatusMessage(message);
    emit error(track, message);
}

void ChromaprintQueue::processTrack(Track *track)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const Tags *tags = track->tags();
    if (!tags || tags->path().isEmpty()) {
        cannotFix(track, QStringLiteral("Cannot create Chromaprint"));
        return;
    }
    const QString filePath = tags->path();
    const QString entry = LocalCache::hash(filePath);

    // The duration of a cached file comes from its tags; without a length there the entry is
    // useless (the lookup would refuse the track in every later run), so fpcalc runs again.
    if (tags->length() > 0) {
        const QString cached = cachedFingerprint(entry, filePath);
        if (!cached.isEmpty()) {
            track->setFingerprint(cached);
            track->setDuration(tags->length());
            emit processed(track);
            return;
        }
    }

    if (m_abandoned) {
        emit error(track, QString());
        return;
    }
    const Chromaprint result = AcoustID::instance()->fingerprint(filePath, &m_abandoned);
    if (m_abandoned) {
        emit error(track, QString());
        return;
    }
    if (result.duration <= 0) {
        cannotFix(track, QStringLiteral("Cannot create Chromaprint"));
        return;
    }
    if (result.fingerprint.trimmed().isEmpty()) {
        cannotFix(track, QStringLiteral("Empty Chromaprint"));
        return;
    }
    track->setFingerprint(result.fingerprint);
    track->setDuration(result.duration);
    m_cache->insert(entry, result.fingerprint.toUtf8());
    emit processed(track);
}
