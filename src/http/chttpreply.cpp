#include "http/chttpreply.h"

#include "http/chttp.h"
#include "http/httpreply.h"
#include "http/redactedurl.h"

#include <QtDebug>

CHttpReply::CHttpReply(CHttp *layer, const HttpRequest &request)
    : m_layer(layer), m_request(request), m_hash(CHttp::requestHash(request))
{
    auto *lookup = qobject_cast<HttpReply *>(m_layer->cacheHttp()->get(m_layer->lookupUrl(m_hash)));
    if (!lookup) {
        askOrigin();
        return;
    }
    connect(lookup, &HttpReply::data, this, &CHttpReply::cGetData);
    connect(lookup, &HttpReply::error, this, &CHttpReply::cGetError);
    connect(lookup, &HttpReply::finished, this, &CHttpReply::cGetResponse);
}

void CHttpReply::cGetData(const QByteArray &bytes)
{
    m_lookup.bytes = bytes;
    m_lookup.gotData = true;
}

void CHttpReply::cGetError(const QString &message)
{
    m_lookup.errorText = message;
    m_lookup.gotError = true;
}

void CHttpReply::cGetResponse(const HttpReply &reply)
{
    // Anything but a whole 200 answer with a body is a miss; the cache is never needed for an answer.
    if (reply.statusCode() == 200 && m_lookup.gotData && !m_lookup.gotError && !m_lookup.bytes.isEmpty()) {
        emit data(m_lookup.bytes);
        emit finished(reply);
        deleteLater();
        return;
    }
    askOrigin();
}

void CHttpReply::askOrigin()
{
    QObject *originReply = m_layer->origin()->request(m_request);
    // The origin may be any layer, not necessarily an HttpReply, so its signals are reached by name.
    connect(originReply, SIGNAL(data(QByteArray)), this, SLOT(originData(QByteArray)));
    connect(originReply, SIGNAL(error(QString)), this, SLOT(originError(QString)));
    connect(originReply, SIGNAL(finished(HttpReply)), this, SLOT(originFinished(HttpReply)));
}

void CHttpReply::originData(const QByteArray &bytes)
{
    m_origin.bytes = bytes;
    m_origin.gotData = true;
}

void CHttpReply::originError(const QString &message)
{
    m_origin.errorText = message;
    m_origin.gotError = true;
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
    if (!m_origin.errorText.isEmpty()) {
        QString text = m_origin.errorText;
        text.replace(reply.url().toString(), redactedUrl(reply.url()));
        text.replace(m_request.url.toString(), redactedUrl(m_request.url));
        return text;
    }
    return redactedUrl(reply.url()) + QLatin1Char(' ') + QString::number(status) + QLatin1Char(' ') + phrase;
}

void CHttpReply::originFinished(const HttpReply &reply)
{
    const int status = reply.statusCode();
    if (!m_origin.gotData || m_origin.gotError || status < 200 || status > 299) {
        emit error(originErrorText(reply));
        emit finished(reply);
        deleteLater();
        return;
    }

    const QByteArray contentType = reply.header(QByteArrayLiteral("Content-Type"));
    const QUrl url = reply.url();
    emit data(m_origin.bytes);
    emit finished(reply);

    // An empty answer is never stored: a lookup would not use it, and callers retry on empty bodies.
    if (m_origin.bytes.isEmpty()) {
        qWarning() << "void CHttpReply::originFinished(const HttpReply&)"
                   << "Not caching empty response for" << redactedUrl(url);
        deleteLater();
        return;
    }
    auto *store = qobject_cast<HttpReply *>(
        m_layer->cacheHttp()->post(m_layer->storeUrl(m_hash), m_origin.bytes, contentType));
    if (!store) {
        deleteLater();
        return;
    }
    connect(store, &HttpReply::finished, this, &CHttpReply::cPostResponse);
    // Released with the store's reply.
    setParent(store);
}

void CHttpReply::cPostResponse(const HttpReply &reply)
{
    // A failed store is of no consequence.
    Q_UNUSED(reply);
}
