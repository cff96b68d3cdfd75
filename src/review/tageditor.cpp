/*
 * Edits one tag of a fix through two widgets: a read-only label shown by default, and an edit
 * widget chosen by the tag's type that replaces the label when clicked. Every edit passes through
 * handleValueChange, which sets or clears the TagChange's override, promotes the track and shows
 * or drops a Reset action. Escape restores the override and status saved by showEditor, while
 * Return or leaving the field keeps the edit. Lyrics are edited in a modal multi-line dialog
 * instead. The album field can open a picker, and a pick asks the panel to rebuild its rows.
 */
#include "review/tageditor.h"

#include "kit/elidinglabel.h"
#include "kit/fader.h"
#include "kit/icons.h"
#include "model/album.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/track.h"
#include "review/albumpicker.h"
#include "review/imagelabel.h"
#include "review/multilineeditor.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QToolButton>

namespace {

bool isLyrics(const TagChange *change)
{
    // Lyrics are recognised by the definition's name alone.
    return change->definition()->name() == QLatin1String("lyrics");
}

QLineEdit *lineEditOf(QWidget *widget)
{
    // A spin box's inner QLineEdit is returned so that Reset can sit inside it as well. Check
    // boxes and any other widget give null.
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        return edit;
    }
    if (qobject_cast<QSpinBox *>(widget)) {
        return widget->findChild<QLineEdit *>();
    }
    return nullptr;
}

int resolvedPixelSize(const QFont &font)
{
    // pixelSize is -1 for a font sized in points, and QFontInfo gives the size it resolves to.
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

} // namespace

QString tagDisplayText(const TagChange *change, const QVariant &value)
{
    // A track number or year of 0 means the file has none.
    if (change->definition()->type() == TagTypeCode::Int && change->definition()->isEmpty(value)) {
        return QString();
    }
    const QString text = value.toString();
    // For lyrics, simplified folds line breaks and runs of spaces into single spaces.
    return isLyrics(change) ? text.simplified() : text;
}

TagEditor::TagEditor(TagChange *change, QWidget *parent) : QWidget(parent), m_change(change)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Either widget may be null. Booleans have no label, images have no editor, and an image tag
    // without an image has neither.
    m_displayWidget = createReadOnlyWidget();
    if (m_displayWidget) {
        layout->addWidget(m_displayWidget);
    }
    m_editWidget = createValueWidget();
    if (m_editWidget) {
        layout->addWidget(m_editWidget);
        // The filter watches only the edit widget, for key presses and loss of focus.
        m_editWidget->installEventFilter(this);
        // A check box has no label, so it stays shown; any other editor waits hidden behind its
        // label.
        if (m_displayWidget) {
            m_editWidget->hide();
        }
    }
}

QWidget *TagEditor::createReadOnlyWidget()
{
    const TagDefinition *definition = m_change->definition();
    // The label shows writtenValue, while the editor starts from value.
    const QVariant value = m_change->writtenValue();
    switch (definition->type()) {
    case TagTypeCode::Image: {
        const QImage image = value.value<QImage>();
        if (image.isNull()) {
            return nullptr;
        }
        auto *label = new ImageLabel;
        label->setImage(image, QSize(100, 100));
        label->setMinimumSize(100, 100);
        if (const Fix *fix = m_change->fix()) {
            label->setTitle(fix->albumString());
        }
        return label;
    }
    case TagTypeCode::Bool:
        return nullptr;
    case TagTypeCode::String:
    case TagTypeCode::Int:
        break;
    }
    auto *label = new ElidingLabel;
    label->setText(tagDisplayText(m_change, value), Qt::ElideRight);
    // Narrow panels shorten the value before its caption is cut.
    label->setMinimumCharacters(6);
    label->setCursor(Qt::IBeamCursor);
    // Reached with Tab; Return, F2 or Space opens the editor, like a click.
    label->setFocusPolicy(Qt::StrongFocus);
    connect(label, &ElidingLabel::clicked, this, &TagEditor::showEditor);
    return label;
}

QWidget *TagEditor::createValueWidget()
{
    const TagDefinition *definition = m_change->definition();
    const QVariant value = m_change->value();
    switch (definition->type()) {
    case TagTypeCode::Image:
        return nullptr;
    case TagTypeCode::Int: {
        auto *spin = new QSpinBox;
        // This cast relies on every Int definition being an IntTagDefinition.
        const auto *intDefinition = static_cast<const IntTagDefinition *>(definition);
        spin->setRange(intDefinition->minimum(), intDefinition->maximum());
        spin->setValue(value.toInt());
        // The blank text shows only while the spin box sits at its minimum, and only when that
        // minimum counts as empty.
        if (intDefinition->isEmpty(intDefinition->minimum())) {
            // Blank rather than "0" for no value; a space, since an empty text turns this off.
            spin->setSpecialValueText(QStringLiteral(" "));
        }
        spin->setAttribute(Qt::WA_MacShowFocusRect, false);
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                qOverload<int>(&TagEditor::handleValueChange));
        return spin;
    }
    case TagTypeCode::Bool: {
        auto *box = new QCheckBox;
        box->setChecked(value.toBool());
        // clicked fires only on user clicks, not on the setChecked calls made in code.
        connect(box, &QCheckBox::clicked, this, qOverload<bool>(&TagEditor::handleValueChange));
        return box;
    }
    case TagTypeCode::String:
        break;
    }
    auto *edit = new QLineEdit(value.toString());
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    // The application font may be sized in points: measure what it resolves to.
    edit->setMinimumWidth(20 * resolvedPixelSize(edit->font()));
    // textEdited fires only on typing, so the setText calls in cancelEdit and resetValue do not
    // come back here.
    connect(edit, &QLineEdit::textEdited, this, qOverload<const QString &>(&TagEditor::handleValueChange));
    if (definition->name() == QLatin1String("albumString")) {
        auto *pick = new QAction(iconByName(QStringLiteral("ellipsis")), tr("Pick an Album..."), edit);
        connect(pick, &QAction::triggered, this, &TagEditor::showAlbumPicker);
        edit->addAction(pick, QLineEdit::TrailingPosition);
    }
    return edit;
}

QSize TagEditor::sizeHint() const
{
    return m_editWidget ? m_editWidget->sizeHint() : QWidget::sizeHint();
}

int TagEditor::wantedWidth() const
{
    auto *label = qobject_cast<ElidingLabel *>(m_displayWidget);
    // A label hidden on purpose means the editor is open, so the editor's hint applies. A label
    // merely not yet shown is still measured by its text.
    if (!label || (label->isHidden() && label->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
        return sizeHint().width();
    }
    // The label's frame and padding around the text it shows.
    const int chrome = label->width() - label->contentsRect().width();
    // This is the smaller of the label's hint and the text's advance plus chrome plus 1. For
    // example, a 80-pixel text with 4 pixels of chrome wants 85 unless the hint is smaller.
    return qMin(label->sizeHint().width(),
                label->fontMetrics().horizontalAdvance(label->text()) + chrome + 1);
}

bool TagEditor::eventFilter(QObject *object, QEvent *event)
{
    // Keys are handled only while an editor stands in for a label. A lone check box keeps its
    // default keys.
    if (object == m_editWidget && event->type() == QEvent::KeyPress && m_displayWidget &&
        m_editWidget->isVisible()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape) {
            cancelEdit();
            return true;
        }
        const auto *press = static_cast<QKeyEvent *>(event);
        const bool pickKey =
            key == Qt::Key_F4 || (key == Qt::Key_Down && (press->modifiers() & Qt::AltModifier));
        if (pickKey && m_change->definition()->name() == QLatin1String("albumString")) {
            // The keys that open a combo box's list open the albums to pick from.
            showAlbumPicker();
            return true;
        }
        // Each keystroke has already set the override, so nothing remains to store.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Keeps what was typed, as leaving the field does.
            showDisplayWidget();
            removeResetButton();
            return true;
        }
    }
    if (object == m_editWidget && event->type() == QEvent::FocusOut) {
        // Queued: the focus also leaves when the window around is being
        // destroyed, and nothing may be built over it then.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The field got the focus back before this ran, so the edit goes on.
                if (m_editWidget->hasFocus()) {
                    return;
                }
                if (m_displayWidget && m_editWidget->isVisible()) {
                    showDisplayWidget();
                }
                removeResetButton();
            },
            Qt::QueuedConnection);
    }
    return false;
}

void TagEditor::showDisplayWidget()
{
    const bool hadFocus = m_editWidget->hasFocus();
    fadeOutWidgetOver(m_editWidget, m_displayWidget);
    m_editWidget->hide();
    m_displayWidget->show();
    if (hadFocus) {
        // The keys go on from the same field.
        m_displayWidget->setFocus(Qt::OtherFocusReason);
    }
    // The panel shares out its width again on this signal.
    emit shownValueChanged();
}

void TagEditor::cancelEdit()
{
    // The override goes back to what showEditor saved. If none was saved and none is set now,
    // nothing changes.
    if (m_openedOverride.isValid()) {
        m_change->setOverride(m_openedOverride);
    } else if (m_change->hasOverride()) {
        m_change->clearOverride();
    }
    // The display's customValue property follows the restored override: true when one was saved,
    // unset otherwise.
    m_displayWidget->setProperty("customValue", m_openedOverride.isValid() ? QVariant(true) : QVariant());
    Track *track = m_change->fix() ? m_change->fix()->track() : nullptr;
    // m_openedStatus is 0 when there was no track as the editor opened.
    if (track && track->status() != m_openedStatus) {
        // Only the typing promoted it: the track goes back to where it was.
        track->setStatus(static_cast<TrackStatus>(m_openedStatus));
    }
    const QVariant value = m_change->value();
    if (auto *edit = qobject_cast<QLineEdit *>(m_editWidget)) {
        edit->setText(value.toString());
    } else if (auto *spin = qobject_cast<QSpinBox *>(m_editWidget)) {
        // The signal is blocked so that setting the value does not run handleValueChange and store
        // a new override.
        const QSignalBlocker blocker(spin);
        spin->setValue(value.toInt());
    }
    updateDisplayText();
    showDisplayWidget();
    removeResetButton();
}

void TagEditor::showEditor()
{
    if (!m_displayWidget) {
        return;
    }
    // Lyrics never swap to the edit widget. The dialog reports typing through textEdited into
    // handleValueChange.
    if (isLyrics(m_change)) {
        auto *dialog = new MultilineEditor(this);
        dialog->setTagChange(m_change);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
        connect(dialog, &MultilineEditor::textEdited, this,
                qOverload<const QString &>(&TagEditor::handleValueChange));
        const QPointer<MultilineEditor> guard(dialog);
        // exec runs a nested event loop, during which the panel may delete this editor. The dialog
        // is its child, which is why the QPointer is checked.
        dialog->exec();
        // Gone with this editor when the panel was rebuilt meanwhile.
        if (guard) {
            guard->deleteLater();
        }
        return;
    }
    if (!m_editWidget) {
        return;
    }
    // These are saved for cancelEdit: the override and the track status at the moment of opening.
    m_openedOverride = m_change->overrideValue();
    Track *track = m_change->fix() ? m_change->fix()->track() : nullptr;
    m_openedStatus = track ? track->status() : 0;
    fadeOutWidgetOver(m_displayWidget, m_editWidget);
    // Updates are paused while the widgets swap, and turned back on only once the swap is done.
    setUpdatesEnabled(false);
    if (m_change->definition()->type() == TagTypeCode::String) {
        // A string editor is made at least as wide as the label it replaces, so the field does not
        // narrow when it opens.
        m_editWidget->setMinimumWidth(m_displayWidget->width());
    }
    m_displayWidget->hide();
    m_editWidget->show();
    m_editWidget->setFocus(Qt::OtherFocusReason);
    // An override that already exists offers Reset at once.
    if (m_change->hasOverride()) {
        showResetButton();
    }
    setUpdatesEnabled(true);
    emit shownValueChanged();
}

void TagEditor::showResetButton()
{
    // The action is made once and kept. The tool button is made only for editors that are not line
    // edits.
    if (!m_resetAction) {
        m_resetAction = new QAction(iconByName(QStringLiteral("edit-undo")), tr("Reset"), this);
        connect(m_resetAction, &QAction::triggered, this, &TagEditor::resetValue);
    }
    // Line edits and spin boxes carry Reset inside the field, and a check box gets a tool button
    // beside it.
    if (QLineEdit *edit = lineEditOf(m_editWidget)) {
        if (!edit->actions().contains(m_resetAction)) {
            edit->addAction(m_resetAction, QLineEdit::TrailingPosition);
        }
        return;
    }
    if (!m_resetButton) {
        m_resetButton = new QToolButton;
        m_resetButton->setAutoRaise(true);
        m_resetButton->setDefaultAction(m_resetAction);
        layout()->addWidget(m_resetButton);
    }
}

void TagEditor::removeResetButton()
{
    if (!m_resetAction) {
        return;
    }
    if (QLineEdit *edit = lineEditOf(m_editWidget)) {
        edit->removeAction(m_resetAction);
    }
    if (m_resetButton) {
        layout()->removeWidget(m_resetButton);
        m_resetButton->hide();
        // deleteLater is used because this can run from the button's own action, through
        // resetValue.
        m_resetButton->deleteLater();
        m_resetButton = nullptr;
    }
}

void TagEditor::updateDisplayText()
{
    if (auto *label = qobject_cast<ElidingLabel *>(m_displayWidget)) {
        // What will be written: an emptied field keeps the file's value.
        label->setText(tagDisplayText(m_change, m_change->writtenValue()), Qt::ElideRight);
        emit shownValueChanged();
    }
}

void TagEditor::promoteTrack()
{
    Track *track = m_change->fix() ? m_change->fix()->track() : nullptr;
    if (track && track->status() != static_cast<int>(TrackStatus::ReadyToFix)) {
        track->setStatus(TrackStatus::ReadyToFix);
    }
}

void TagEditor::handleValueChange(const QVariant &value)
{
    // Typing the proposed value back clears the override instead of storing an equal one. For
    // example, "Abc" edited to "Ab" and then back to "Abc" leaves no override.
    if (value == m_change->proposedValue()) {
        if (m_change->hasOverride()) {
            m_change->clearOverride();
        }
        removeResetButton();
        if (m_displayWidget) {
            m_displayWidget->setProperty("customValue", QVariant());
        }
    } else {
        m_change->setOverride(value);
        // Any differing value promotes the track. cancelEdit sets it back if the edit is
        // abandoned.
        promoteTrack();
        showResetButton();
        if (m_displayWidget) {
            m_displayWidget->setProperty("customValue", true);
        }
    }
    updateDisplayText();
}

void TagEditor::handleValueChange(const QString &value)
{
    handleValueChange(QVariant(value));
}

void TagEditor::handleValueChange(int value)
{
    handleValueChange(QVariant(value));
}

void TagEditor::handleValueChange(bool value)
{
    handleValueChange(QVariant(value));
}

void TagEditor::resetValue()
{
    QVariant value = m_change->proposedValue();
    // An empty proposal resets to the file's value instead.
    if (m_change->definition()->isEmpty(value)) {
        value = m_change->fileValue();
    }
    if (auto *edit = qobject_cast<QLineEdit *>(m_editWidget)) {
        edit->setText(value.toString());
    } else if (auto *spin = qobject_cast<QSpinBox *>(m_editWidget)) {
        const QSignalBlocker blocker(spin);
        spin->setValue(value.toInt());
    } else if (auto *box = qobject_cast<QCheckBox *>(m_editWidget)) {
        box->setChecked(value.toBool());
    }
    // A reset made while the editor is open closes it.
    if (m_displayWidget && m_editWidget && m_editWidget->isVisible()) {
        showDisplayWidget();
    }
    removeResetButton();
    // This runs last, with the restored value. A value equal to the proposal clears the override,
    // while the file's value taken in for an empty proposal differs from it and becomes the
    // override.
    handleValueChange(value);
}

void TagEditor::showAlbumPicker()
{
    Fix *fix = m_change->fix();
    if (!fix) {
        return;
    }
    // The picker is parented to the window and opened as a window-modal sheet.
    auto *picker = new AlbumPicker(window());
    picker->setWindowModality(Qt::WindowModal);
    // Before the albums are loaded: new window flags reparent the picker, which takes the
    // focus from the albums that loading gives it.
    picker->setWindowFlags(Qt::Sheet);
    picker->loadAlbums(fix);
    connect(picker, &AlbumPicker::albumPicked, this, &TagEditor::handleAlbumPicked);
    // handleAlbumPicked sets this during exec.
    m_picked = false;
    // A pick can rebuild the panel and delete this editor while exec runs, and the QPointer shows
    // whether it survived.
    const QPointer<TagEditor> self(this);
    // The picker deletes itself when closed.
    picker->exec();
    // A pick makes the panel's rows anew, and the new album field takes the keys.
    if (!self || m_picked) {
        return;
    }
    // Closed without a pick: the keys come back to this field, also when the window is activated
    // only later, as a window manager does some time after the picker has gone.
    if (m_displayWidget) {
        if (m_editWidget->isVisible()) {
            showDisplayWidget();
            removeResetButton();
        }
        m_displayWidget->setFocus(Qt::OtherFocusReason);
    } else {
        // Without a label, the edit widget itself takes the keys.
        m_editWidget->setFocus(Qt::OtherFocusReason);
    }
}

void TagEditor::handleAlbumPicked(Album *album)
{
    Fix *fix = m_change->fix();
    Track *track = fix ? fix->track() : nullptr;
    // m_picking drops any pick that arrives while one is still being handled.
    if (!album || !track || m_picking) {
        return;
    }
    m_picking = true;
    // The pick is a user's choice like an override: the track is to be written.
    if (track->status() != static_cast<int>(TrackStatus::ReadyToFix)) {
        track->setStatus(TrackStatus::ReadyToFix);
    }
    // Unticking happens only when the incompleteAlbums option exists and is on.
    const Option *incomplete = Option::forKey(QStringLiteral("incompleteAlbums"));
    const bool switchIncomplete = incomplete && incomplete->value();
    // The previous album is read before pickAlbum replaces it.
    Album *previous = fix->album();
    fix->pickAlbum(album);
    // Only ever unticks, never the picked track nor one the user edited:
    // tracks the user unticked cannot be told from others, so none are ticked again.
    if (switchIncomplete) {
        if (previous && previous != album) {
            previous->untickIfIncomplete(track);
        }
        album->untickIfIncomplete(track);
    }
    m_picking = false;
    m_picked = true;
    // The panel receives this queued and rebuilds its rows, which can delete this editor.
    emit multipleTagsChanged();
}
