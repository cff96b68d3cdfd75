#include "services/acoustidqueue.h"

#include "http/httpreply.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/itempointers.h"
#include "services/acoustid.h"
#include "services/acoustidanswer.h"
#include "services/serviceconfig.h"
#include "services/serviceoutage.h"

#include <QThread>
#include <QVariant>
#include <QtDebug>

namespace {

std::atomic<int> s_counter{0};

// On a track: the service failed it (its lookup got no answer or a server error, or was not sent
// because the service was down by then).
const char kUnreached[] = "acoustIdUnreached";
// On a lookup's reply: the error it reported, taken up when it has finished.
const char kLookupError[] = "lookupError";

// Bounds of the answers kept read; past either the memo starts again.
constexpr int kMaxReadAnswers = 256;
constexpr qint64 kMaxReadAnswerBytes = 8 * 1024 * 1024;

} // namespace

AcoustIDQueue::AcoustIDQueue(QObject *parent)
    : TrackQueue(parent),
      m_outage(new ServiceOutage(QStringLiteral("AcoustID"), ServiceOutage::kFailuresInARow, this))
{
    setNumberedObjectName(this, s_counter);
    registerItemPointerTypes();
}

QByteArray AcoustIDQueue::retryProperty() const
{
    return objectName().toLatin1() + "-retryCount";
}

void AcoustIDQueue::processTrack(Track *track)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (track->fingerprint().isEmpty() || track->duration() <= 0) {
        track->setStatus(TrackStatus::CannotFix);
        track->setStatusMessage(QStringLiteral("Cannot create Chromaprint"));
        emit processed(track);
        return;
    }
    sendLookup(track);
}

void AcoustIDQueue::sendLookup(Track *track)
{
    const AcoustID *client = AcoustID::instance();
    const HttpRequest lookup = client->lookupRequest({track->fingerprint(), track->duration()});
    if (lookup.url.isEmpty()) {
        // Sending an empty key would only earn a refusal from the service.
        const QString message =
            ServiceConfig::missingCredentialMessage(QStringLiteral("AcoustID client key"));
        // Once per queue: the same cause would otherwise repeat for every track.
        if (!m_lackedKey) {
            m_lackedKey = true;
            qWarning().noquote() << message;
        }
        track->setStatus(TrackStatus::CannotFix);
        track->setStatusMessage(message);
        emit error(track, message);
        return;
    }
    // A cached answer is read here and now: a re-run of a whole collection takes no reply object
    // and no turn of the event loop per track for it.
    const QByteArray cached = client->cachedAnswer(lookup);
    if (!cached.isEmpty()) {
        readAnswer(track, cached, [client, &lookup] { client->dropCachedAnswer(lookup); });
        return;
    }
    if (m_outage->isDown()) {
        track->setStatus(TrackStatus::CannotFix);
        track->setStatusMessage(m_outage->reason());
        track->setProperty(kUnreached, true);
        emit error(track, m_outage->endedLookupError());
        return;
    }
    QObject *reply = client->send(lookup);
    m_outage->watch(reply);
    reply->setProperty("track", QVariant::fromValue(TrackPointer(track)));
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(parseJson(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(requestError(QString)));
    connect(reply, SIGNAL(finished(HttpReply)), this, SLOT(lookupFinished(HttpReply)));
}

QString AcoustIDQueue::unreachableText()
{
    return tr("AcoustID could not be reached");
}

QString AcoustIDQueue::unreachableSummary(int tracks)
{
    return tr("AcoustID could not be reached; %n track(s) could not be identified. Try again later.", nullptr,
              tracks);
}

bool AcoustIDQueue::isUnreached(const Track *track)
{
    return track->status() == int(TrackStatus::CannotFix) && track->property(kUnreached).toBool();
}

void AcoustIDQueue::requestError(const QString &message)
{
    // Taken up once the reply has finished, whose status tells whether the service failed.
    sender()->setProperty(kLookupError, message);
}

void AcoustIDQueue::lookupFinished(const HttpReply &reply)
{
    QObject *lookup = sender();
    const QVariant failure = lookup->property(kLookupError);
    Track *track = itemProperty<Track>(lookup, "track");
    if (!failure.isValid() || !track) {
        return;
    }
    const QString message = failure.toString();
    // No HTTP status at all (refused, timed out, no route): the HTTP layers' text reads
    // "<address> <status> <reason>". The track says so in plain words; the log keeps the text.
    const bool unreachable = message.section(QLatin1Char(' '), 1, 1) == QLatin1String("0");
    // A track left as it was would stand in no list of the results: it shows why it has no fix.
    track->setStatus(TrackStatus::CannotFix);
    track->setStatusMessage(unreachable ? unreachableText() : message);
    track->setProperty(kUnreached, ServiceOutage::isServiceFailure(reply.statusCode()));
    emit error(track, message);
}

void AcoustIDQueue::parseJson(const QByteArray &bytes)
{
    QObject *reply = sender();
    Track *track = itemProperty<Track>(reply, "track");
    if (!track) {
        return;
    }
    readAnswer(track, bytes, [reply] { rejectAnswer(reply); });
}

void AcoustIDQueue::readAnswer(Track *track, const QByteArray &bytes, const std::function<void()> &reject)
{
    if (bytes.isEmpty()) {
        const QByteArray property = retryProperty();
        const int retries = track->property(property.constData()).toInt();
        if (retries >= kMaxEmptyRetries) {
            track->setStatus(TrackStatus::CannotFix);
            qWarning() << "AcoustId empty response: giving up";
            track->setStatusMessage(QStringLiteral("AcoustId empty response"));
            emit processed(track);
            return;
        }
        track->setProperty(property.constData(), retries + 1);
        if (!isInputEnabled()) {
            // The input closed while the lookup was out: a re-enqueue would be refused and the
            // track never answered, so it is asked again from here and stays in work.
            sendLookup(track);
            return;
        }
        enqueue(track);
        emit processed(track);
        return;
    }
    QString errorText;
    // Only answers that read and say "ok" are kept in the memo.
    QString refusal;
    auto known = m_readAnswers.constFind(bytes);
    QJsonObject answer;
    if (known != m_readAnswers.constEnd()) {
        answer = known.value();
    } else {
        answer = parseAcoustIdAnswer(bytes, &errorText);
        if (errorText.isEmpty()) {
            refusal = acoustIdAnswerError(answer);
        }
        if (errorText.isEmpty() && refusal.isEmpty()) {
            if (m_readAnswers.size() >= kMaxReadAnswers ||
                m_readAnswerBytes + bytes.size() > kMaxReadAnswerBytes) {
                m_readAnswers.clear();
                m_readAnswerBytes = 0;
            }
            m_readAnswers.insert(bytes, answer);
            m_readAnswerBytes += bytes.size();
        }
    }
    if (!errorText.isEmpty()) {
        // Not cached, so that a later run asks again.
        reject();
        const QString message = QStringLiteral("AcoustId answer is not valid JSON: ") + errorText;
        track->setStatus(TrackStatus::CannotFix);
        track->setStatusMessage(message);
        emit error(track, message);
        return;
    }
    if (!refusal.isEmpty()) {
        // The service's own error is no "no good matches": nothing is kept, and it is asked again.
        reject();
        track->setStatus(TrackStatus::CannotFix);
        track->setStatusMessage(refusal);
        emit error(track, refusal);
        return;
    }
    const int added = readAcoustIdAnswer(track, answer);
    if (added == 0) {
        track->setStatus(TrackStatus::CannotFix);
        track->setStatusMessage(QStringLiteral("AcoustId has no good matches"));
    } else {
        track->setStatus(TrackStatus::ReadyToFix);
    }
    emit processed(track);
}
