#include "review/logitemdelegate.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/painting.h"
#include "review/logpointer.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHash>
#include <QMetaMethod>
#include <QPainter>
#include <QtMath>

namespace {

constexpr int kGap = 11;

// One picture per level, loaded at its first paint: the list repaints its rows
// while scrolling and a file read per row would show.
const QPixmap &levelPixmap(const QString &level)
{
    static QHash<QString, QPixmap> pixmaps;
    auto found = pixmaps.find(level);
    if (found == pixmaps.end()) {
        found = pixmaps.insert(level, hiDpiPixmap(QStringLiteral(":/images/log/%1.png").arg(level)));
    }
    return *found;
}

// Entries come in bursts within one second, and turning a time into local time
// costs more than the rest of a row: the last answer is kept.
QString timeText(uint time)
{
    static uint s_time = 0;
    static QString s_text;
    if (s_text.isEmpty() || time != s_time) {
        s_time = time;
        s_text = QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("HH:mm:ss"));
    }
    return s_text;
}

// The related object's own description. The method is looked up once per class: by name it
// costs a signature search on every row painted.
QString relatedText(QObject *object)
{
    QString text;
    if (!object) {
        return text;
    }
    static QHash<const QMetaObject *, QMetaMethod> methods;
    const QMetaObject *meta = object->metaObject();
    auto found = methods.find(meta);
    if (found == methods.end()) {
        found = methods.insert(meta, meta->method(meta->indexOfMethod("toString()")));
    }
    if (found->isValid()) {
        found->invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QString, text));
    }
    return text;
}

// True when the text fits in room pixels however its characters come out: each is at most as
// wide as the font's widest. Only for printable ASCII, which the font itself draws (no
// fallback font, no combining marks, no tab stops, no line breaks).
bool surelyFits(const QString &text, const QFontMetricsF &metrics, int room)
{
    if (text.size() * metrics.maxWidth() > room) {
        return false;
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f) {
            return false;
        }
    }
    return true;
}

// Draws the text from x on, centred over the row's height, cut so that it ends at the latest
// on the column at the row's width, and returns its right edge. The page paints its rows by
// the thousand while scrolling: a text that surely fits is laid out once, drawing it, and any
// other is measured first.
int placeText(QPainter *painter, int x, int width, int height, const QString &text)
{
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    const QFontMetricsF metrics(painter->font(), painter->device());
    const int room = qMax(0, width - x + 1);
    if (surelyFits(text, metrics, room)) {
        QRect drawn;
        painter->drawText(QRect(x, 0, room, height), flags, text, &drawn);
        return x + drawn.width() - 1;
    }
    // Whole pixels up, as a bounding rectangle would take them.
    const int advance = qCeil(metrics.horizontalAdvance(text));
    const QRect rect(x, 0, qMin(advance, room), height);
    painter->drawText(rect, flags, advance <= room ? text : metrics.elidedText(text, Qt::ElideRight, room));
    return rect.right();
}

} // namespace

QSize LogItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), option.fontMetrics.height() * 2);
}

void LogItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    const LogPointer log = index.data(Qt::UserRole).value<LogPointer>();
    if (!log) {
        return;
    }
    painter->save();
    painter->translate(option.rect.topLeft());
    const int width = option.rect.width();
    const int height = option.rect.height();

    int x = 10;
    const QPixmap &icon = levelPixmap(log->level());
    if (!icon.isNull()) {
        const QSize size = icon.size() / icon.devicePixelRatio();
        painter->drawPixmap((height - size.width()) / 2, (height - size.height()) / 2, icon);
        x = (height - size.width()) / 2 + size.width() + kGap;
    }

    if (option.state & QStyle::State_HasFocus) {
        // The keys' row: the page shows no selection.
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->save();
        painter->setPen(QPen(option.palette.color(group, QPalette::Highlight), 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRect(1, 1, width - 3, height - 3));
        painter->restore();
    }

    const QString time = timeText(log->time());
    painter->save();
    painter->setPen(Qt::darkGray);
    x = placeText(painter, x, width, height, time) + kGap;
    painter->restore();

    x = placeText(painter, x, width, height, log->message()) + kGap;

    if (x < width) {
        const QString related = relatedText(log->object());
        if (!related.isEmpty()) {
            painter->setFont(smallFont());
            painter->setOpacity(0.5);
            placeText(painter, x, width, height, related);
        }
    }
    painter->restore();
}
