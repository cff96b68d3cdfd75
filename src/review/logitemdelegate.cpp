#include "review/logitemdelegate.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/painting.h"
#include "review/logpointer.h"

#include <QDateTime>
#include <QHash>
#include <QPainter>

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

QString relatedText(QObject *object)
{
    QString text;
    if (object) {
        QMetaObject::invokeMethod(object, "toString", Qt::DirectConnection, Q_RETURN_ARG(QString, text));
    }
    return text;
}

// The text's place from x on, over the row's height, cut at the row's right edge.
QRect textRect(QPainter *painter, int x, int width, int height, const QString &text)
{
    QRect rect = painter->boundingRect(QRect(x, 0, qMax(0, width - x), height),
                                       Qt::AlignLeft | Qt::AlignVCenter, text);
    if (rect.right() > width) {
        rect.setRight(width);
    }
    return rect;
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

    const QString time = timeText(log->time());
    QRect rect = textRect(painter, x, width, height, time);
    painter->save();
    painter->setPen(Qt::darkGray);
    drawElidedText(painter, rect, Qt::AlignLeft | Qt::AlignVCenter, time);
    painter->restore();
    x = rect.right() + kGap;

    const QString message = log->message();
    rect = textRect(painter, x, width, height, message);
    drawElidedText(painter, rect, Qt::AlignLeft | Qt::AlignVCenter, message);
    x = rect.right() + kGap;

    const QString related = relatedText(log->object());
    if (!related.isEmpty() && x < width) {
        painter->setFont(smallFont());
        painter->setOpacity(0.5);
        rect = textRect(painter, x, width, height, related);
        drawElidedText(painter, rect, Qt::AlignLeft | Qt::AlignVCenter, related);
    }
    painter->restore();
}
