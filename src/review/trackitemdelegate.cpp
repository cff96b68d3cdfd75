/*
 * Paints the rows of the track list and looks after the track-editor panels opened inside them.
 * Qt::UserRole tells an album header from a track row, and Qt::UserRole + 1 carries the album or
 * track pointer. A track row is a band two font heights tall holding a check box or status icon,
 * the track number, badges for changed tags, the title, the artist and sometimes a path. An open
 * panel sits below that band, and sizeHint and paintTrack read the view's time line so the row
 * grows as the panel animates. paintTrack records rows whose text was cut in m_cutRows, and
 * helpEvent reads that set to show the whole text as a tool tip.
 */
#include "review/trackitemdelegate.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/painting.h"
#include "model/album.h"
#include "model/fix.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "review/coverpixmap.h"
#include "review/trackeditor.h"
#include "review/tracklistmodel.h"
#include "review/tracklistview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTimeLine>
#include <QToolTip>
#include <QHelpEvent>

namespace {

// Pixels between consecutive texts placed by placeText: title, dash, artist and path.
constexpr int kGap = 11;

// Statuses drawn as a check box rather than an icon; isTicked picks the checked ones, so
// ReadyToFix and Duplicate are ticked while DontFix and DontRemove are not.
bool isTickStatus(int status)
{
    switch (static_cast<TrackStatus>(status)) {
    case TrackStatus::ReadyToFix:
    case TrackStatus::DontFix:
    case TrackStatus::Duplicate:
    case TrackStatus::DontRemove:
        return true;
    default:
        return false;
    }
}

bool isTicked(int status)
{
    return status == static_cast<int>(TrackStatus::ReadyToFix) ||
           status == static_cast<int>(TrackStatus::Duplicate);
}

// The value to be written for the named tag. It is an invalid QVariant when the fix has no such
// change, so toInt() gives 0 and toString() gives an empty string. The fix must not be null.
QVariant changeValue(const Fix *fix, const QString &name)
{
    const TagChange *change = fix->tagChange(name);
    return change ? change->writtenValue() : QVariant();
}

// Draws one text from x in the band and returns its right edge; the right edge is kept within
// limit, and a text that does not fit ends in an ellipsis and sets *cut.
int placeText(QPainter *painter, int x, int bandHeight, int limit, const QString &text, bool selected,
              bool shadowed, bool *cut = nullptr)
{
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    // Past the limit nothing is drawn and the limit itself is returned, so later texts also start
    // past it; an empty text does not count as cut.
    if (x >= limit) {
        if (cut && !text.isEmpty()) {
            *cut = true;
        }
        return limit;
    }
    // One measure and one layout per text: rows are painted by the thousand.
    const QFontMetrics metrics = painter->fontMetrics();
    const int width = metrics.horizontalAdvance(text);
    const int room = limit - x;
    // Example: x 100, limit 160, text 90 wide: room is 60, the text is elided into 60 pixels, cut
    // is set and 159 is returned, since QRect::right() is left + width - 1.
    const QRect bounds(x, 0, qMin(width, room), bandHeight);
    const bool fits = width <= room;
    if (!fits && cut) {
        *cut = true;
    }
    const QString shown = fits ? text : metrics.elidedText(text, Qt::ElideRight, room);
    if (selected && shadowed) {
        drawShadowedText(painter, bounds, flags, shown);
    } else {
        painter->drawText(bounds, flags, shown);
    }
    return bounds.right();
}

// Null for a null track, or when the track's editor is not a TrackEditor.
TrackEditor *editorOf(const Track *track)
{
    return track ? qobject_cast<TrackEditor *>(track->editor()) : nullptr;
}

} // namespace

TrackItemDelegate::TrackItemDelegate(TrackListView *view) : QStyledItemDelegate(view), m_view(view)
{
    // Every closeEditor from this delegate passes through here, whether the view emitted it or the
    // panel's Close did.
    connect(this, &QAbstractItemDelegate::closeEditor, this, &TrackItemDelegate::handleCloseEditor);
}

QSize TrackItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int fh = option.fontMetrics.height();
    // The list gives each row its whole width; a width taken from the option
    // rectangle (a layout before the scroll bar showed) would make rows wider than the list.
    constexpr int width = 0;
    // Album headers, and tracks without an open panel, are just the two-font-height band.
    if (index.data(Qt::UserRole).toBool()) {
        return QSize(width, 2 * fh);
    }
    const Track *track = index.data(Qt::UserRole + 1).value<TrackPointer>().data();
    TrackEditor *editor = editorOf(track);
    if (!editor || !m_view) {
        return QSize(width, 2 * fh);
    }
    // The panel's height is blended from the old height to the new one over the animation.
    // Example: fh 16, old 200, new 300, t 0.5 gives 0.5*300 + 200*0.5 + 32 = 282. Outside an
    // animation t is 1 and the old height is refreshed, so the next animation starts from the
    // height shown now.
    double t = 1;
    const QTimeLine *timeLine = m_view->timeLine();
    if (timeLine->state() == QTimeLine::Running) {
        t = double(timeLine->currentFrame()) / timeLine->endFrame();
    } else {
        m_previousEditorHeight = editor->sizeHint().height();
    }
    const int height = int(t * editor->sizeHint().height() + (m_previousEditorHeight * (1 - t) + 2 * fh));
    return QSize(width, height);
}

QWidget *TrackItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &index) const
{
    // Headers cannot be edited; returning null opens no editor.
    if (index.data(Qt::UserRole).toBool()) {
        return nullptr;
    }
    auto *editor = new TrackEditor(parent);
    // When the panel is destroyed, the model's layout change makes the view ask again for the
    // row's size, so the row shrinks back to its band.
    connect(editor, &QObject::destroyed, m_view->model(), &TrackListModel::emitLayoutChanged);
    // The view's animation drives the t that sizeHint and paintTrack read.
    connect(editor, &TrackEditor::sizeChanged, m_view, &TrackListView::startAnimation);
    connect(editor, &TrackEditor::albumPicked, m_view, &TrackListView::regroup);
    // createEditor is const but emitting closeEditor needs a non-const delegate. Using self as the
    // connection's context drops the lambda if the delegate is destroyed.
    auto *self = const_cast<TrackItemDelegate *>(this);
    // The panel's own Close goes through the view, which then lets go of it.
    connect(editor, &TrackEditor::closeRequested, self,
            [self, editor] { emit self->closeEditor(editor, QAbstractItemDelegate::NoHint); });
    return editor;
}

void TrackItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *trackEditor = qobject_cast<TrackEditor *>(editor)) {
        // The panel loads its track from the index; nothing is read back in setModelData.
        trackEditor->setTrack(index);
    }
}

void TrackItemDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
    // The editor changes the change records directly.
}

void TrackItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &) const
{
    QRect rect = option.rect;
    // The panel starts below the band, which paintTrack keeps drawing above it.
    rect.setTop(option.rect.top() + 2 * option.fontMetrics.height());
    editor->setGeometry(rect);
}

void TrackItemDelegate::handleCloseEditor(QWidget *widget)
{
    auto *editor = qobject_cast<TrackEditor *>(widget);
    if (!editor) {
        return;
    }
    // Detaching the panel makes editorOf return null, so the row is sized and painted without it
    // again.
    if (Track *track = editor->editedTrack()) {
        track->setEditor(nullptr);
    }
    // The row stays selected otherwise, and a click on it would not open it again.
    if (m_view) {
        m_view->clearSelection();
    }
}

bool TrackItemDelegate::eventFilter(QObject *object, QEvent *event)
{
    // Tab moves through the panel's buttons and fields, not to the next track.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // Returning false skips the base filter and lets the key reach the panel.
            return false;
        }
    }
    // A dialog that the panel opened (album picker, lyrics, picture) takes the
    // focus; the panel must stay open under it.
    if (event->type() == QEvent::FocusOut && QApplication::activeModalWidget()) {
        return false;
    }
    // Tab and Shift+Tab from the panel itself leave it open, as they do from its fields: the
    // way back into it goes on through its buttons and fields.
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            return false;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void TrackItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    // Drawing is done in row-local coordinates from here on; the final restore undoes the
    // translation.
    const QVariant pointer = index.data(Qt::UserRole + 1);
    painter->save();
    painter->translate(option.rect.topLeft());
    if (index.data(Qt::UserRole).toBool()) {
        if (Album *album = pointer.value<AlbumPointer>().data()) {
            paintAlbum(painter, option, album);
        }
    } else if (Track *track = pointer.value<TrackPointer>().data()) {
        paintTrack(painter, option, track);
        // A row opened by the arrows gives the focus to its panel, which hands the keys on to the list.
        const auto *panel = qobject_cast<const QWidget *>(track->editor());
        if ((option.state & QStyle::State_HasFocus) || (panel && panel->hasFocus())) {
            // The keyboard's row, also when it is not selected.
            const QPalette::ColorGroup group =
                option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
            const bool selected = option.state & QStyle::State_Selected;
            painter->setPen(
                QPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Highlight),
                     1, Qt::DotLine));
            painter->setBrush(Qt::NoBrush);
            // A dotted rectangle inset one pixel inside the band only, not around the panel.
            painter->drawRect(QRect(1, 1, option.rect.width() - 3, 2 * option.fontMetrics.height() - 4));
        }
    }
    painter->restore();
}

const QPixmap &TrackItemDelegate::checkBoxPixmap(const QStyleOptionViewItem &option, bool on,
                                                 qreal ratio) const
{
    // One square pixmap per state, index 1 for checked. It is redrawn when its height in device
    // pixels no longer matches band * ratio, for example after a font change or a move to a screen
    // of another density.
    const int band = 2 * option.fontMetrics.height();
    QPixmap &pixmap = m_checkBoxes[on ? 1 : 0];
    if (pixmap.isNull() || pixmap.height() != qRound(band * ratio)) {
        // Drawn by the style once per state, then copied into every row.
        pixmap = QPixmap(QSize(band, band) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QStyleOptionButton box;
        box.rect = QRect(0, 0, band, band);
        box.state =
            QStyle::State_Enabled | QStyle::State_Active | (on ? QStyle::State_On : QStyle::State_Off);
        box.palette = option.palette;
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        QPainter painter(&pixmap);
        style->drawControl(QStyle::CE_CheckBox, &box, &painter, widget);
    }
    return pixmap;
}

const QPixmap &TrackItemDelegate::statusPixmap(int status) const
{
    // Statuses without info also get an entry, a null pixmap, so each status is looked up only
    // once.
    auto it = m_statusPixmaps.find(status);
    if (it == m_statusPixmaps.end()) {
        QPixmap pixmap;
        if (const TrackStatusInfo *info = trackStatusInfo(status)) {
            pixmap = hiDpiPixmap(QStringLiteral(":/images/trackstatus/%1.png").arg(info->id));
        }
        it = m_statusPixmaps.insert(status, pixmap);
    }
    return it.value();
}

void TrackItemDelegate::paintTrack(QPainter *painter, const QStyleOptionViewItem &option, Track *track) const
{
    const int fh = option.fontMetrics.height();
    const int band = 2 * fh;
    const int W = option.rect.width();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;

    // The highlighted-text pen set here is kept by the texts below that do not set their own pen.
    if (selected) {
        painter->fillRect(QRect(0, 0, W, band), option.palette.brush(group, QPalette::Highlight));
        painter->setPen(QPen(option.palette.brush(group, QPalette::HighlightedText), 0));
    }

    const bool hasEditor = m_view && editorOf(track) != nullptr;
    if (hasEditor) {
        // The panel's background is filled under the band, and a small triangle pointing up at the
        // band slides from 10 pixels low at t 0 to its place at t 1.
        painter->fillRect(QRect(0, band, W, option.rect.height() - band), TrackEditor::windowBrush());
        const QTimeLine *timeLine = m_view->timeLine();
        const double t = timeLine->state() == QTimeLine::Running
                             ? double(timeLine->currentFrame()) / timeLine->endFrame()
                             : 1.0;
        painter->save();
        painter->translate(0, 10 - 10 * t);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(TrackEditor::windowBrush());
        const int w1 = W - 1;
        // A 14-pixel base on the band's bottom edge and an apex 7 pixels above, centred. Example:
        // W 401 gives w1 400 and the points (193, band), (200, band - 7) and (207, band).
        const QPoint corners[] = {QPoint((w1 - 13) / 2, band), QPoint((w1 + 1) / 2, band - 7),
                                  QPoint((w1 + 15) / 2, band)};
        painter->drawPolygon(corners, 3);
        painter->restore();
    } else {
        // A filled rectangle: the stroked one-pixel line costs many times as much.
        painter->fillRect(QRect(0, band - 1, W + 1, 1), option.palette.color(QPalette::Midlight));
    }

    const int status = track->status();
    if (isTickStatus(status)) {
        // The check box fills the band-sized square 7 pixels from the left.
        painter->drawPixmap(7, 0,
                            checkBoxPixmap(option, isTicked(status), painter->device()->devicePixelRatioF()));
    } else {
        const QPixmap &pixmap = statusPixmap(status);
        if (!pixmap.isNull()) {
            // Sizes in logical pixels, so the icon is centred in the band-wide square at any
            // density.
            const int lw = int(pixmap.width() / pixmap.devicePixelRatio());
            const int lh = int(pixmap.height() / pixmap.devicePixelRatio());
            painter->save();
            if (hasEditor) {
                painter->setCompositionMode(QPainter::CompositionMode_Plus);
            }
            painter->drawPixmap((band - lw) / 2, (band - lh) / 2, pixmap);
            painter->restore();
        }
    }

    const Fix *fix = track->fix();
    // Without a fix, only the check box or icon is drawn.
    if (!fix) {
        return;
    }

    // Text begins just right of the band-wide marker column.
    const int x0 = band + 5;
    int right = x0 - 1;
    int w = 0;
    const int number = changeValue(fix, QStringLiteral("trackNumber")).toInt();
    // A missing number reads as 0 and is skipped. Numbers are zero-padded to two digits, with the
    // disk in front when there is more than one disk: track 3 of disk 2 reads "2-03".
    if (number >= 1) {
        QString text = QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
        if (changeValue(fix, QStringLiteral("diskCount")).toInt() > 1) {
            text = changeValue(fix, QStringLiteral("diskNumber")).toString() + QLatin1Char('-') + text;
        }
        painter->save();
        QFont font = painter->font();
        // The font is shrunk to 90% in whichever unit it is set in, points or pixels.
        if (font.pointSizeF() > 0) {
            font.setPointSize(int(font.pointSizeF() * 0.9));
        } else if (font.pixelSize() > 0) {
            font.setPixelSize(int(font.pixelSize() * 0.9));
        }
        painter->setFont(font);
        painter->setOpacity(0.5);
        w = painter->fontMetrics().horizontalAdvance(text);
        painter->drawText(QRect(x0, 0, w, band), Qt::AlignCenter, text);
        painter->restore();
        right = x0 + w - 1;
    }

    // The badges first, each as wide as its label, so that a long title is cut short of them
    // rather than pushing them out; a few widths of room stay for the title.
    painter->save();
    QFont badgeFont = painter->font();
    badgeFont.setPixelSize(9);
    painter->setFont(badgeFont);
    painter->setPen(Qt::white);
    // The title starts 10 pixels after the number; with no number w is 0.
    const int textStart = x0 + w + 10;
    const int titleRoom = 8 * option.fontMetrics.horizontalAdvance(QLatin1Char('m'));
    const QList<TagChange *> &changes = fix->tagChanges();
    bool cut = false;
    // Badges are laid from the right edge leftwards, last tag first. R is the left end of what has
    // been placed so far.
    int R = W;
    for (int i = changes.size() - 1; i >= 0; --i) {
        const TagChange *change = changes.at(i);
        if (!change->definition()->isListed() || !change->isChanged()) {
            continue;
        }
        const QString &label = change->definition()->label();
        auto size = m_badgeSizes.find(label);
        // Each label's size is measured once, upper-cased in the 9-pixel font, and kept for every
        // later row.
        if (size == m_badgeSizes.end()) {
            const QRect b = painter->boundingRect(QRect(0, 0, W, band), Qt::AlignLeft | Qt::AlignVCenter,
                                                  label.toUpper());
            size = m_badgeSizes.insert(label, QSize(b.right() - b.left(), b.bottom() - b.top()));
        }
        const int tw = size->width();
        const int th = size->height();
        // A badge is 4 pixels taller than its text and centred in the band. It spans the label
        // width plus 10, with 11 pixels before R. Example: W 800, tw 30 gives the badge 749 to
        // 789, and R becomes 749.
        const int top = ((band - 1) - th - 4) / 2;
        const int bottom = top + th + 4;
        const int left = R - tw - 21;
        const int rightEdge = left + tw + 10;
        // A badge that would reach into the title's room of eight 'm' widths ends the run.
        if (left <= textStart + titleRoom) {
            // The rest are told by an ellipsis and the row's tool tip, in the row's own text
            // colour and font: the badges' white, or the selection's colour they take, would not show.
            cut = true;
            painter->setFont(option.font);
            painter->setPen(
                option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            const int ellipsis = painter->fontMetrics().horizontalAdvance(QChar(0x2026));
            // The ellipsis is drawn only if it still clears the title's start, and R then moves
            // left of it.
            if (R - ellipsis - 11 > textStart) {
                painter->drawText(QRect(R - ellipsis - 11, 0, ellipsis + 4, band), Qt::AlignCenter,
                                  QString(QChar(0x2026)));
                R -= ellipsis + 11;
            }
            break;
        }
        const QRect rect(QPoint(left, top), QPoint(rightEdge, bottom));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(0.5);
        const QBrush brush =
            selected ? option.palette.brush(group, QPalette::HighlightedText)
                     : QBrush(change->state() == TagChangeState::Added ? Qt::darkGreen : Qt::darkYellow);
        drawRoundedBadge(painter, rect, rect.height() / 4.0, Qt::NoPen, brush);
        painter->restore();
        if (selected) {
            painter->setPen(option.palette.color(group, QPalette::Highlight));
        }
        painter->drawText(rect, Qt::AlignCenter, label.toUpper());
        R = left;
    }
    painter->restore();
    // With no badge or ellipsis the texts run to the row's edge; otherwise they stop 9 pixels
    // short of the leftmost one.
    const int textLimit = R == W ? W : R - 9;

    // An empty title also hides the artist, and right stays at the number's edge.
    const QString title = changeValue(fix, QStringLiteral("title")).toString().trimmed();
    if (!title.isEmpty()) {
        right = placeText(painter, textStart, band, textLimit, title, selected, true, &cut);
        const QString artist = changeValue(fix, QStringLiteral("artistString")).toString();
        // The artist shows only when it differs from the album's artist, after an em dash, at half
        // opacity unless selected.
        if (artist != fix->albumArtist()) {
            painter->save();
            if (!selected) {
                painter->setOpacity(0.5);
            }
            right = placeText(painter, right + kGap, band, textLimit, QString(QChar(0x2014)), selected, true);
            right = placeText(painter, right + kGap, band, textLimit, artist, selected, true, &cut);
            painter->restore();
        }
    }

    // These statuses also show the file's path below the music folder, in the small font. The path
    // is empty when the track has no tags.
    if (status == static_cast<int>(TrackStatus::CannotFix) ||
        status == static_cast<int>(TrackStatus::Duplicate) ||
        status == static_cast<int>(TrackStatus::DontRemove)) {
        const QString path =
            track->tags() ? Core::instance()->pathBelowMusicFolder(track->tags()->path()) : QString();
        painter->save();
        painter->setFont(smallFont());
        if (!selected) {
            painter->setOpacity(0.5);
        }
        placeText(painter, right + kGap, band, textLimit, path, selected, true, &cut);
        painter->restore();
    }
    // A track stays in the set only while its latest painting cut some text; helpEvent reads the
    // set.
    if (cut) {
        m_cutRows.insert(track);
    } else {
        m_cutRows.remove(track);
    }
}

// Builds the same texts paintTrack draws, uncut: title and artist, then the path and the badge
// labels on lines of their own. Trimming drops only whitespace, so an empty title with a differing
// artist gives "— artist".
QString TrackItemDelegate::wholeText(const Track *track) const
{
    const Fix *fix = track->fix();
    if (!fix) {
        return QString();
    }
    QString text = changeValue(fix, QStringLiteral("title")).toString().trimmed();
    const QString artist = changeValue(fix, QStringLiteral("artistString")).toString();
    if (artist != fix->albumArtist()) {
        text += QStringLiteral(" \u2014 ") + artist;
    }
    const int status = track->status();
    if ((status == static_cast<int>(TrackStatus::CannotFix) ||
         status == static_cast<int>(TrackStatus::Duplicate) ||
         status == static_cast<int>(TrackStatus::DontRemove)) &&
        track->tags()) {
        text += QLatin1Char('\n') + Core::instance()->pathBelowMusicFolder(track->tags()->path());
    }
    QStringList labels;
    for (const TagChange *change : fix->tagChanges()) {
        if (change->definition()->isListed() && change->isChanged()) {
            labels.append(change->definition()->label().toUpper());
        }
    }
    if (!labels.isEmpty()) {
        text += QLatin1Char('\n') + labels.join(QStringLiteral(", "));
    }
    return text.trimmed();
}

bool TrackItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                  const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Only track rows are handled here; headers fall through to the base class.
    if (event->type() == QEvent::ToolTip && !index.data(Qt::UserRole).toBool()) {
        const Track *track = index.data(Qt::UserRole + 1).value<TrackPointer>().data();
        const QRect band(option.rect.topLeft(), QSize(option.rect.width(), 2 * option.fontMetrics.height()));
        QString text;
        // The whole text is offered only over the band of a row whose text was cut, not over its
        // panel.
        if (track && m_cutRows.contains(track) && band.contains(event->pos())) {
            text = wholeText(track);
        }
        // Why the track could not be identified or written.
        const QString reason = index.data(Qt::ToolTipRole).toString();
        if (!reason.isEmpty()) {
            text = text.isEmpty() ? reason : text + QLatin1Char('\n') + reason;
        }
        if (text.isEmpty()) {
            // Returning true here keeps the base class from showing the model's tool tip on its
            // own.
            QToolTip::hideText();
            return true;
        }
        // Texts come from files and web answers: shown as plain text, never as markup.
        if (text.contains(QLatin1Char('\n')) || Qt::mightBeRichText(text)) {
            // The conversion escapes any markup and turns the newlines into line breaks. Passing
            // option.rect keeps the tip up while the mouse stays within the row.
            text = Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
        }
        QToolTip::showText(event->globalPos(), text, view, option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void TrackItemDelegate::paintAlbum(QPainter *painter, const QStyleOptionViewItem &option, Album *album) const
{
    const int H = option.rect.height();
    const int W = option.rect.width();
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;

    // The header gradient uses the highlight's hue at low saturation, from value 192 at the top to
    // 176 at the bottom, with a darker line of 160 along the bottom edge.
    const QColor c1 = QColor::fromHsv(option.palette.color(group, QPalette::Highlight).hue(), 24, 192, 255);
    const QColor c2 = QColor::fromHsv(c1.hue(), 24, 176, 255);
    QLinearGradient gradient(0, 0, 0, H);
    gradient.setColorAt(0, c1);
    gradient.setColorAt(1, c2);
    painter->fillRect(QRect(0, 0, W, H), gradient);
    painter->fillRect(QRect(0, H - 1, W + 1, 1), QColor::fromHsv(c1.hue(), 24, 160, 255));

    // The cover is made once per album at H×H and the painting density, then kept on the album as
    // a dynamic property for every later paint.
    QVariant cached = album->property("listPixmap");
    if (!cached.isValid()) {
        // At the screen's density, so that a high-density screen gets a sharp cover.
        cached = QVariant::fromValue(
            scaledCoverPixmap(album, QSize(H, H), painter->device()->devicePixelRatioF()));
        album->setProperty("listPixmap", cached);
    }
    const QPixmap cover = cached.value<QPixmap>();
    // Texts start 10 pixels from the left, or 10 pixels after the cover.
    int x = 10;
    if (!cover.isNull()) {
        painter->drawPixmap(0, 0, cover);
        x = H + 10;
    }

    // The badge first, so that the texts stop short of it.
    int textLimit = W;
    // The identified/total badge shows only for albums with tracks: green unless the album is
    // incomplete, red otherwise. It spans the middle half of the height plus small margins.
    const int trackCount = album->trackCount();
    if (trackCount != 0) {
        const QString text = QStringLiteral("%1/%2").arg(album->identifiedTrackCount()).arg(trackCount);
        painter->save();
        painter->setFont(smallFont());
        const int tw = painter->fontMetrics().horizontalAdvance(text);
        const QRect rect(QPoint(W - tw - 20, H / 4 - 3), QPoint(W - 11, H / 4 + H / 2 + 2));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::white);
        painter->setOpacity(0.25);
        drawRoundedBadge(painter, rect, 5, painter->pen(),
                         album->completenessState() != AlbumCompleteness::Incomplete ? Qt::green : Qt::red);
        painter->setOpacity(0.75);
        painter->drawText(rect, Qt::AlignCenter, text);
        painter->restore();
        textLimit = rect.left() - 5;
    }

    // Header texts are always white and unshadowed, selected or not.
    painter->setOpacity(1);
    painter->setPen(Qt::white);
    int right = placeText(painter, x, H, textLimit, album->title(), false, false);
    const QString artist = album->artistString();
    if (!artist.isEmpty()) {
        right = placeText(painter, right + kGap, H, textLimit, QString(QChar(0x2014)), false, false);
        placeText(painter, right + kGap, H, textLimit, artist, false, false);
    }
}
