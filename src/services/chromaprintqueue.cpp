#include "services/chromaprintqueue.h"

#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "services/acoustid.h"
#include "services/chromaprintentry.h"

#include <QThread>

namespace {

std::atomic<int> s_counter{0};

} // namespace

ChromaprintQueue::ChromaprintQueue(QObject *parent) : TrackQueue(parent)
{
    setNumberedObjectName(this, s_counter);
    ChromaprintEntry::cache();
}

bool ChromaprintQueue::runsInOwnThread() const
{
    return true;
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

    // A cached file keeps the duration the fingerprinter measured, so that every run asks AcoustID
    // the same question; an entry of an older form has none and takes the tags' length. Without
    // either the entry is useless (the lookup would refuse the track in every later run), so fpcalc
    // runs again.
    int storedDuration = 0;
    const QString cached = ChromaprintEntry::lookup(filePath, &storedDuration);
    const int cachedDuration = storedDuration > 0 ? storedDuration : tags->length();
    if (!cached.isEmpty() && cachedDuration > 0) {
        track->setFingerprint(cached);
        track->setDuration(cachedDuration);
        emit processed(track);
        return;
    }

    if (m_abandoned) {
        emit error(track, QString());
        return;
    }
    // Taken on both sides of the program's run: a file that changed meanwhile gets no entry.
    const FileIdentity before = FileIdentity::of(filePath);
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
    if (FileIdentity::of(filePath) == before) {
        ChromaprintEntry::store(filePath, before, result.fingerprint, result.duration);
    }
    emit processed(track);
}
