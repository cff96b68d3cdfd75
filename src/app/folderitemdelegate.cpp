/*
 * Draws each folder entry as a fixed 150-pixel square: the style's standard folder icon centred
 * near the top, and below it the folder's path with the music-folder prefix dropped, word-wrapped
 * and centred. Text that does not fit is measured again in the small font and, if still too tall,
 * clipped to the space under the icon.
 */
#include "app/folderitemdelegate.h"

#include "kit/fonts.h"
#include "pipeline/core.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {

constexpr int kItemSize = 150;
constexpr int kPixmapSize = 96;
constexpr int kPixmapTop = 8;
constexpr int kTextGap = 16;

} // namespace

FolderItemDelegate::FolderItemDelegate(QObject *parent) : QStyledItemDelegate(parent)
{}

QSize FolderItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(kItemSize, kItemSize);
}

void FolderItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    painter->save();
    painter->translate(option.rect.topLeft());
    // After the translate, all drawing is in item-local coordinates, so every rectangle below
    // starts at (0, 0).
    const QRect rect(QPoint(0, 0), option.rect.size());

    QString text = index.data(Qt::DisplayRole).toString();
    const QString musicFolder = Core::instance()->musicFolder();
    if (!musicFolder.isEmpty()) {
        // Every occurrence of the music folder plus a slash is removed: with music folder "/m",
        // the path "/m/a/b" shows as "a/b".
        text.remove(musicFolder + QLatin1Char('/'));
    }

    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    const QPixmap pixmap = style->standardIcon(QStyle::SP_DirIcon, &option, option.widget)
                               .pixmap(QSize(kPixmapSize, kPixmapSize), QIcon::Normal, QIcon::Off);
    // Pixmap sizes are in device pixels, and layout needs logical ones: a 192-pixel pixmap at
    // ratio 2 takes 96 logical pixels.
    const int pixmapWidth = qRound(pixmap.width() / pixmap.devicePixelRatio());
    const int pixmapHeight = qRound(pixmap.height() / pixmap.devicePixelRatio());
    painter->drawPixmap((rect.width() - pixmapWidth) / 2, kPixmapTop, pixmap);

    QRect textRect = rect;
    textRect.setTop(rect.top() + pixmapHeight + kTextGap);

    const int measureFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    QRect measured = painter->boundingRect(textRect, measureFlags, text);
    if (measured.height() > textRect.height() || measured.width() > textRect.width()) {
        painter->setFont(smallFont());
        measured = painter->boundingRect(textRect, measureFlags, text);
        // After the font change only the height is checked, and the clip keeps text that is still
        // too tall from painting over the next item; restore() must run before this return to undo
        // the translate, font and clip.
        if (measured.height() > textRect.height()) {
            painter->setClipRect(textRect);
            painter->drawText(textRect, measureFlags, text);
            painter->restore();
            return;
        }
    }
    // boundingRect placed `measured` at the top of textRect and centred it, so the text sits just
    // under the icon.
    painter->drawText(measured, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, text);
    painter->restore();
}
