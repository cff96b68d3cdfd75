#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QUrl>

// One request as handed to Http::request; copied by value through every layer.
struct HttpRequest
{
    QUrl url;
    // A QNetworkAccessManager::Operation value: HeadOperation, GetOperation or PostOperation.
    int operation = QNetworkAccessManager::GetOperation;
    QByteArray body;
    // The byte at which the response body is to start; sent as a "Range" header when not 0.
    quint32 offset = 0;
    // Empty: the client's own header set is sent. Otherwise sent instead of it, for this request only.
    QHash<QByteArray, QByteArray> headers;
    // Names of headers that carry a credential of the origin asked (compared without case); a
    // redirect to another origin drops them, as it does Authorization, Proxy-Authorization and Cookie.
    QList<QByteArray> credentialHeaders;
    // A redirect to another host or port ends the exchange with an error (the scheme may change).
    bool redirectsStayOnHost = false;
    // False: a redirect of any kind ends the exchange with an error, for a request whose answer
    // must come from the address asked.
    bool redirectsFollowed = true;
};

Q_DECLARE_METATYPE(HttpRequest)
