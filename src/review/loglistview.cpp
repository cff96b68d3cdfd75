#include "review/loglistview.h"

#include "model/log.h"
#include "review/logitemdelegate.h"
#include "review/loglistmodel.h"
#include "review/logpointer.h"

#include <QDateTime>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>

namespace {

QString wholeText(const QModelIndex &index)
{
    const LogPointer log = index.data(Qt::UserRole).value<LogPointer>();
    if (!log) {
        return QString();
    }
    QString text = QDateTime::fromSecsSinceEpoch(log->time()).toString(QStringLiteral("HH:mm:ss")) +
                   QStringLiteral("  ") + log->message();
    QString related;
    if (QObject *object = log->object()) {
        QMetaObject::invokeMethod(object, "toString", Qt::DirectConnection, Q_RETURN_ARG(QString, related));
    }
    if (!related.isEmpty()) {
        text += QLatin1Char('\n') + related;
    }
    return text;
}

} // namespace

LogListView::LogListView(QWidget *parent) : BaseListView(parent), m_wholeText(new QLabel(this))
{
    // Rows are never shown selected: the current row is the keys' place.
    setSelectionMode(QAbstractItemView::NoSelection);
    setItemDelegate(new LogItemDelegate(this));
    // Every row is as high as the next: the view need not ask each of a long log's rows.
    setUniformItemSizes(true);
    setModel(new LogListModel(this));

    // Entries quote file tags and web answers: plain text, never markup.
    m_wholeText->setTextFormat(Qt::PlainText);
    m_wholeText->setWordWrap(true);
    m_wholeText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_wholeText->setContentsMargins(10, 6, 10, 6);
    m_wholeText->setBackgroundRole(QPalette::AlternateBase);
    m_wholeText->setAutoFillBackground(true);
    m_wholeText->hide();
}

void LogListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // First, so that the view scrolls the current row into the room the text leaves.
    placeWholeText();
    BaseListView::currentChanged(current, previous);
}

void LogListView::resizeEvent(QResizeEvent *event)
{
    BaseListView::resizeEvent(event);
    placeWholeText();
}

void LogListView::placeWholeText()
{
    // Setting the margins lays the view out again, which calls back in here.
    if (m_placing) {
        return;
    }
    const QString text = wholeText(currentIndex());
    if (text.isEmpty()) {
        m_wholeText->hide();
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    m_placing = true;
    m_wholeText->setText(text);
    const QRect area = contentsRect();
    // The scroll bar runs down beside it as beside the rows.
    const int width =
        area.width() - (verticalScrollBar()->isVisibleTo(this) ? verticalScrollBar()->width() : 0);
    // Never more than half the page: the rows stay in sight.
    const int height = qMin(m_wholeText->heightForWidth(width), area.height() / 2);
    setViewportMargins(0, 0, 0, height);
    m_wholeText->setGeometry(area.left(), area.bottom() + 1 - height, width, height);
    m_wholeText->show();
    m_placing = false;
}

void LogListView::updateGeometries()
{
    BaseListView::updateGeometries();
    // The scroll bar may have come or gone.
    placeWholeText();
}
