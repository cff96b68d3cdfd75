/*
 * Notes what a watched reply delivered before its finished(): watch() resets the record and
 * connects the signals, the private slots fill it, and succeeded() judges it.
 */
#include "http/layerreply.h"

#include "http/httpreply.h"

LayerReply::LayerReply(QObject *parent) : QObject(parent)
{}

void LayerReply::watch(QObject *reply, const char *finishedSlot)
{
    // Reset first, so a reply watched after an earlier one is judged on its own signals alone.
    m_bytes.clear();
    m_errorText.clear();
    m_gotData = false;
    m_gotError = false;
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(watchedData(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(watchedErrorText(QString)));
    connect(reply, SIGNAL(finished(HttpReply)), this, finishedSlot);
}

bool LayerReply::succeeded(const HttpReply &reply) const
{
    const int status = reply.statusCode();
    return m_gotData && !m_gotError && status >= 200 && status <= 299;
}

void LayerReply::watchedData(const QByteArray &bytes)
{
    m_bytes = bytes;
    m_gotData = true;
}

void LayerReply::watchedErrorText(const QString &message)
{
    m_errorText = message;
    m_gotError = true;
}
