#pragma once

#include "http/httprequest.h"
#include "http/layerreply.h"

#include <QString>

#include <memory>

class CHttp;

// One request through the remote cache layer: a lookup, on a miss the origin, and after a
// successful origin answer a store that never delays or changes the answer. It is the child of the
// reply it waits on, so it goes with that one should its thread end first.
class CHttpReply : public LayerReply
{
    Q_OBJECT

public:
    CHttpReply(const std::weak_ptr<CHttp *> &layer, const HttpRequest &request);

    QString hash() const { return m_hash; }

private slots:
    void cGetResponse(const HttpReply &reply);
    void originFinished(const HttpReply &reply);
    void cPostResponse(const HttpReply &reply);

private:
    // Null once the layer has been deleted.
    CHttp *layer() const;
    void askOrigin(CHttp *layer);
    QString originErrorText(const HttpReply &reply) const;

    const std::weak_ptr<CHttp *> m_layer;
    const HttpRequest m_request;
    const QString m_hash;
};
