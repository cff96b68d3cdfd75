#pragma once

#include "pipeline/queue.h"

#include <QByteArray>
#include <QString>

class QXmlStreamReader;
class Release;
class ServiceOutage;

// Fetches each release with its recordings and work relations from
// MusicBrainz and gives it one ReleaseTrack per track of every medium, with
// the composers reached through the recordings' performed works.
class ReleaseLookupQueue : public Queue
{
    Q_OBJECT

public:
    explicit ReleaseLookupQueue(QObject *parent = nullptr);

    // Reads a release answer into release (nothing when it is null). An
    // answer that does not read whole (cut short, not well-formed, with a
    // document type declaration, another root than "metadata") or that does
    // not hold the release asked for adds nothing and gives false, with the
    // reason in errorText. Only the root's first "release" child with the
    // release's id is read (with an empty id, or none, its first one).
    static bool readRelease(const QByteArray &bytes, Release *release, QString *errorText = nullptr);

public slots:
    void parseResponse(const QByteArray &bytes);
    void requestError(const QString &message);
    // A target for readPathAndInvoke: reads the element's text and drops it.
    void parseComposer(QXmlStreamReader &x);

protected:
    void processObject(QObject *object) override;

private:
    ServiceOutage *const m_outage;
};

// Path functions over a reader, at its current level. Not used by the lookup
// itself.
bool readToElement(QXmlStreamReader &x, const QString &name);
bool readToElementWithAttribute(QXmlStreamReader &x, const QString &name, const QString &attribute,
                                const QString &value);
bool readPath(QXmlStreamReader &x, const QString &path);
bool readPathAndInvoke(QXmlStreamReader &x, const QString &path, QObject *target, const char *slot);
