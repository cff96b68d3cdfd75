#pragma once

#include "pipeline/trackqueue.h"

#include <QByteArray>
#include <QString>

// Identifies fingerprinted tracks through AcoustID and gives them their candidate fixes. Runs on
// the thread it was made on (the Worker's), like its replies.
class AcoustIDQueue : public TrackQueue
{
    Q_OBJECT

public:
    explicit AcoustIDQueue(QObject *parent = nullptr);

    // Empty answers in a row after which a track is given up.
    static constexpr int kMaxEmptyRetries = 3;

protected:
    void processTrack(Track *track) override;

private slots:
    void parseJson(const QByteArray &bytes);
    void requestError(const QString &message);

private:
    void sendLookup(Track *track);
    QByteArray retryProperty() const;

    bool m_warnedMissingKey = false;
};
