#pragma once

#include "pipeline/trackqueue.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>

class HttpReply;
class ServiceOutage;

// Identifies fingerprinted tracks through AcoustID and gives them their candidate fixes. Runs on
// the thread it was made on (the Worker's), like its replies.
class AcoustIDQueue : public TrackQueue
{
    Q_OBJECT

public:
    explicit AcoustIDQueue(QObject *parent = nullptr);

    // Empty answers in a row after which a track is given up.
    static constexpr int kMaxEmptyRetries = 3;

    // The status text of a track whose lookup got no answer from the service at all.
    static QString unreachableText();
    // Said once for the run: the service failed, how many tracks it cost, and what to do.
    static QString unreachableSummary(int tracks);
    // True for a track that AcoustID left unidentified because the service failed: its own lookup
    // got no answer or a server error, or the service was down by its turn.
    static bool isUnreached(const Track *track);
    // True once a lookup of this queue was not sent because no client key is set.
    bool lackedCredential() const { return m_lackedKey; }

protected:
    void processTrack(Track *track) override;

private slots:
    void parseJson(const QByteArray &bytes);
    void requestError(const QString &message);
    void lookupFinished(const HttpReply &reply);

private:
    void sendLookup(Track *track);
    // `reject` drops the answer from the cache it came from.
    void readAnswer(Track *track, const QByteArray &bytes, const std::function<void()> &reject);
    QByteArray retryProperty() const;

    ServiceOutage *const m_outage;
    bool m_lackedKey = false;
    // Answers read this run, by their bytes: a re-run meets the same few cached answers for whole
    // albums of tracks. Only answers that read whole are kept, so a rejected one is read (and
    // rejected) again each time.
    QHash<QByteArray, QJsonObject> m_readAnswers;
    qint64 m_readAnswerBytes = 0;
};
