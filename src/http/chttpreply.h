#pragma once

#include "http/httprequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class CHttp;
class HttpReply;

// One request through the remote cache layer: a lookup, on a miss the origin, and after a
// successful origin answer a store that never delays or changes the answer.
class CHttpReply : public QObject
{
    Q_OBJECT

public:
    CHttpReply(CHttp *layer, const HttpRequest &request);

    QString hash() const { return m_hash; }

signals:
    void data(const QByteArray &bytes);
    void error(const QString &message);
    void finished(const HttpReply &reply);

private slots:
    void cGetData(const QByteArray &bytes);
    void cGetError(const QString &message);
    void cGetResponse(const HttpReply &reply);
    void originData(const QByteArray &bytes);
    void originError(const QString &message);
    void originFinished(const HttpReply &reply);
    void cPostResponse(const HttpReply &reply);

private:
    // What one exchange delivered before its finished().
    struct Outcome
    {
        QByteArray bytes;
        QString errorText;
        bool gotData = false;
        bool gotError = false;
    };

    void askOrigin();
    QString originErrorText(const HttpReply &reply) const;

    CHttp *m_layer;
    const HttpRequest m_request;
    const QString m_hash;
    Outcome m_lookup;
    Outcome m_origin;
};
