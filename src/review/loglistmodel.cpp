/*
 * Exposes Core's log list as a flat list, reading it afresh on every call; each row yields its
 * message, an HTML tooltip, or a LogPointer under Qt::UserRole for the delegate.
 */
#include "review/loglistmodel.h"

#include "model/log.h"
#include "pipeline/core.h"
#include "review/logpointer.h"

void registerLogPointerType()
{
    // The lambda runs once, for the first model built; later calls only read the static.
    static const bool registered = [] {
        qRegisterMetaType<LogPointer>("LogPointer");
        return true;
    }();
    Q_UNUSED(registered);
}

LogListModel::LogListModel(QObject *parent) : QAbstractListModel(parent)
{
    registerLogPointerType();
}

int LogListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    return Core::instance()->logs().size();
}

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::UserRole && role != Qt::ToolTipRole) {
        return QVariant();
    }
    const QList<Log *> logs = Core::instance()->logs();
    // The row is checked against the list just read, so a stale index gives an empty value.
    if (!index.isValid() || index.row() < 0 || index.row() >= logs.size()) {
        return QVariant();
    }
    Log *log = logs.at(index.row());
    if (role == Qt::DisplayRole) {
        return log->message();
    }
    if (role == Qt::ToolTipRole) {
        // The row cuts its texts at its edge: the tooltip has them whole, wrapped, as plain text
        // (an entry may quote a file's tags or a web answer).
        QString tip = QStringLiteral("<p>") + log->message().toHtmlEscaped() + QStringLiteral("</p>");
        QString related;
        if (QObject *object = log->object()) {
            // Called by name: an object with an invokable toString() adds its text, and any other
            // leaves related empty.
            QMetaObject::invokeMethod(object, "toString", Qt::DirectConnection,
                                      Q_RETURN_ARG(QString, related));
        }
        if (!related.isEmpty()) {
            tip += QStringLiteral("<p>") + related.toHtmlEscaped() + QStringLiteral("</p>");
        }
        return tip;
    }
    return QVariant::fromValue(LogPointer(log));
}
