// The run's count of how its tracks failed, and the lines that sum the run up from it.

#include "run/runoutcomes.h"

#include "model/settingsreader.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "services/acoustidqueue.h"
#include "services/serviceconfig.h"

namespace {

// Dynamic Qt property set by noteWrittenBesideOther and read back by applySummary; both must use
// this one name.
const char *const kWrittenBesideOther = "writtenBesideOther";

} // namespace

// operator[] inserts 0 for an unseen text, so only the first call sees 1. The same text three
// times gives true, false, false, and repeatedErrors later says 2 more tracks.
bool RunOutcomes::countError(const QString &text)
{
    if (++m_errorCounts[text] != 1) {
        return false;
    }
    m_errorOrder.append(text);
    return true;
}

QStringList RunOutcomes::repeatedErrors() const
{
    QStringList lines;
    for (const QString &text : m_errorOrder) {
        // The first occurrence was logged on its own, so only the rest are counted here.
        const int more = m_errorCounts.value(text) - 1;
        if (more > 0) {
            lines << tr("%n more track(s) failed the same way: %1", nullptr, more).arg(text);
        }
    }
    return lines;
}

QString RunOutcomes::missingCredentialText(KeyedService service)
{
    const QString file = SettingsReader::fileName();
    // No default case: an enum value outside the three falls through to the empty string below.
    switch (service) {
    case KeyedService::AcoustId:
        return tr("No AcoustID client key is set, so no track could be identified. Enter one in "
                  "Preferences, or set %1 in %2.")
            .arg(QLatin1String(ServiceConfig::kAcoustIdClientKey), file);
    case KeyedService::LastFm:
        return tr("No Last.fm API key is set, so no album covers were looked up on Last.fm. Enter one in "
                  "Preferences, or set %1 in %2.")
            .arg(QLatin1String(ServiceConfig::kLastFmApiKey), file);
    case KeyedService::Discogs:
        return tr("The Discogs consumer key and secret are not both set, so no genres were looked up. Enter "
                  "both in Preferences, or set %1 and %2 in %3.")
            .arg(QLatin1String(ServiceConfig::kDiscogsKey), QLatin1String(ServiceConfig::kDiscogsSecret),
                 file);
    }
    return QString();
}

QStringList RunOutcomes::summary(const QList<Track *> &tracks, const QList<KeyedService> &unkeyed)
{
    QStringList lines;
    // The lines always follow this fixed order, whatever the order of `unkeyed`; a service listed
    // twice there still gives one line.
    for (const KeyedService service : {KeyedService::AcoustId, KeyedService::LastFm, KeyedService::Discogs}) {
        if (unkeyed.contains(service)) {
            lines << missingCredentialText(service);
        }
    }
    int unreached = 0;
    for (const Track *track : tracks) {
        if (AcoustIDQueue::isUnreached(track)) {
            ++unreached;
        }
    }
    if (unreached > 0) {
        lines << AcoustIDQueue::unreachableSummary(unreached);
    }
    return lines;
}

void RunOutcomes::noteWrittenBesideOther(Track *track)
{
    track->setProperty(kWrittenBesideOther, true);
}

QStringList RunOutcomes::applySummary(const QList<Track *> &tracks)
{
    int besideOther = 0;
    for (const Track *track : tracks) {
        // Only tracks that ended Fixed count; a marked track that ended in another status is left
        // out.
        if (track->status() == static_cast<int>(TrackStatus::Fixed) &&
            track->property(kWrittenBesideOther).toBool()) {
            ++besideOther;
        }
    }
    QStringList lines;
    if (besideOther > 0) {
        lines << tr("%n file(s) were written while another program wrote to them too: see the log.", nullptr,
                    besideOther);
    }
    return lines;
}
