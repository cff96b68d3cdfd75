#include "http/httpreply.h"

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
