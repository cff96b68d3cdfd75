#pragma once

// The run's count of how its tracks failed, and the lines that sum the run up from it.

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Track;

// Counts how the run's tracks failed as their errors come, and gives the lines that sum the run up
// once it is over: how often each error repeated, and what failed for the run as a whole.
class RunOutcomes
{
    Q_DECLARE_TR_FUNCTIONS(RunOutcomes)

public:
    // The services that are asked only with the program's own registration.
    enum class KeyedService
    {
        AcoustId,
        LastFm,
        Discogs
    };

    // Counts one more track that failed with `text`; true the first time, when it is to be logged.
    bool countError(const QString &text);
    // For each error that came more than once, in first-seen order, how many more tracks it hit.
    QStringList repeatedErrors() const;
    // What failed for the run as a whole: the services whose lookups were not sent for want of a
    // credential, each once, then the tracks a service that could not be reached left unidentified.
    // Empty when there were none.
    static QStringList summary(const QList<Track *> &tracks, const QList<KeyedService> &unkeyed = {});
    // What is missing, the setting and the settings file it goes in, and what the run lost for it.
    static QString missingCredentialText(KeyedService service);
    // Marks a track as written while another program wrote to its file too.
    static void noteWrittenBesideOther(Track *track);
    // What an apply has to say beyond the counts of its statuses: how many of its Fixed tracks were
    // written while another program wrote to their files. Empty when none was.
    static QStringList applySummary(const QList<Track *> &tracks);

private:
    QHash<QString, int> m_errorCounts;
    QStringList m_errorOrder;
};
