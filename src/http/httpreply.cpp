/*
 * Gives HttpReply's optional accessors empty defaults (no reason phrase, no headers, not
 * unanswered) and marks a rejected answer with a dynamic property that isAnswerRejected() reads
 * back.
 */
#include "http/httpreply.h"

#include "http/layerreply.h"

#include <QVariant>

namespace {

const char kRejected[] = "answerRejected";

} // namespace

HttpReply::HttpReply(QObject *parent) : QObject(parent)
{}

QString HttpReply::reasonPhrase() const
{
    return QString();
}

QList<QPair<QByteArray, QByteArray>> HttpReply::headers() const
{
    return {};
}

QByteArray HttpReply::header(const QByteArray &name) const
{
    Q_UNUSED(name);
    return QByteArray();
}

bool HttpReply::unanswered() const
{
    return false;
}

// Climbs parents only while each one is an HttpReply or a LayerReply, so the first owner of
// another kind ends the marking and stays unmarked.
void rejectAnswer(QObject *reply)
{
    // A layer's reply is the child of the reply it relays.
    for (QObject *object = reply;
         object && (qobject_cast<HttpReply *>(object) || qobject_cast<LayerReply *>(object));
         object = object->parent()) {
        object->setProperty(kRejected, true);
    }
}

bool isAnswerRejected(const QObject *reply)
{
    return reply && reply->property(kRejected).toBool();
}
