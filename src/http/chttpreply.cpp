#include "http/chttpreply.h"

#include "http/chttp.h"
#include "http/httpreply.h"
#include "http/redactedurl.h"

#include <QtDebug>

CHttpReply::CHttpReply(const std::weak_ptr<CHttp *> &layer, const HttpRequest &request)
    : m_layer(layer), m_request(request), m_hash(CHttp::requestHash(request))
{
    CHttp *cHttp = this->layer();
    QObject *lookup = cHttp->cacheHttp()->get(cHttp->lookupUrl(m_hash));
    setParent(lookup);
    watch(lookup, SLOT(cGetResponse(HttpReply)));
}

CHttp *CHttpReply::layer() const
{
    const std::shared_ptr<CHttp *> layer = m_layer.lock();
    return layer ? *layer : nullptr;
}

void CHttpReply::cGetResponse(const HttpReply &reply)
{
    // Anything but a whole 200 answer with a body is a miss; the cache is never needed for an answer.
    if (reply.statusCode() == 200 && succeeded(reply) && !watchedBytes().isEmpty()) {
        emit data(watchedBytes());
        emit finished(reply);
        deleteLater();
        return;
    }
    CHttp *cHttp = layer();
    if (!cHttp) {
        // Its origin may be gone with it, so the request ends here without reaching the service.
        emit error(redactedUrl(m_request.url) + QStringLiteral(" 0  (cancelled: the client was deleted)"));
        emit finished(reply);
        deleteLater();
        return;
    }
    askOrigin(cHttp);
}

void CHttpReply::askOrigin(CHttp *layer)
{
    QObject *originReply = layer->origin()->request(m_request);
    setParent(originReply);
    watch(originReply, SLOT(originFinished(HttpReply)));
}

QString CHttpReply::originErrorText(const HttpReply &reply) const
{
    const int status = reply.statusCode();
    const QString phrase = reply.reasonPhrase();
    if (status >= 300 && !phrase.isEmpty()) {
        return phrase;
    }
    // No HTTP error status to name (no answer, or a transfer that broke): the origin's own text,
    // without the credentials that its URL may carry.
    if (!watchedError().isEmpty()) {
        QString text = watchedError();
        text.replace(reply.url().toString(), redactedUrl(reply.url()));
        text.replace(m_request.url.toString(), redactedUrl(m_request.url));
        return text;
    }
    return redactedUrl(reply.url()) + QLatin1Char(' ') + QString::number(status) + QLatin1Char(' ') + phrase;
}

void CHttpReply::originFinished(const HttpReply &reply)
{
    if (!succeeded(reply)) {
        emit error(originErrorText(reply));
        emit finished(reply);
        deleteLater();
        return;
    }

    const QByteArray bytes = watchedBytes();
    const QByteArray contentType = reply.header(QByteArrayLiteral("Content-Type"));
    const QUrl url = reply.url();
    emit data(bytes);
    emit finished(reply);

    // Its reader refused it: nobody else is to get it from the cache service.
    if (isAnswerRejected(this)) {
        deleteLater();
        return;
    }

    // An empty answer is never stored: a lookup would not use it, and callers retry on empty bodies.
    if (bytes.isEmpty()) {
        qWarning() << "void CHttpReply::originFinished(const HttpReply&)"
                   << "Not caching empty response for" << redactedUrl(url);
        deleteLater();
        return;
    }
    CHttp *cHttp = layer();
    if (!cHttp) {
        deleteLater();
        return;
    }
    QObject *store = cHttp->cacheHttp()->post(cHttp->storeUrl(m_hash), bytes, contentType);
    connect(store, SIGNAL(finished(HttpReply)), this, SLOT(cPostResponse(HttpReply)));
    // Released with the store's reply.
    setParent(store);
}

void CHttpReply::cPostResponse(const HttpReply &reply)
{
    // A failed store is of no consequence.
    Q_UNUSED(reply);
}
