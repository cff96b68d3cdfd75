/*
 * Shows suggestions in a popup list under an owner widget while the user types in its line edit.
 * Each text change restarts a 600 ms single-shot timer. When the timer fires, autoSuggest calls
 * the source's suggest slot, and the source's ready signal brings the list back to
 * suggestionsReady, which fills and shows the popup. Moving through the list writes the item into
 * the edit with the untyped tail selected. Return or a click accepts it and emits
 * suggestionAccepted; Escape or a press outside the list restores the typed text.
 */
#include "kit/autocomplete.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>

AutoComplete::AutoComplete(QWidget *owner, QLineEdit *lineEdit)
    : QObject(owner), m_owner(owner), m_lineEdit(lineEdit), m_popup(new QListWidget)
{
    m_popup->setWindowFlags(Qt::Popup);
    m_popup->setFocusPolicy(Qt::NoFocus);
    m_popup->setFocusProxy(owner);
    m_popup->setMouseTracking(true);
    m_popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_popup->setWindowOpacity(0.9);
    m_popup->installEventFilter(this);
    connect(m_popup, &QListWidget::itemClicked, this, &AutoComplete::doneCompletion);
    connect(m_popup, &QListWidget::currentItemChanged, this, &AutoComplete::currentItemChanged);

    m_timer.setSingleShot(true);
    m_timer.setInterval(600);
    connect(&m_timer, &QTimer::timeout, this, &AutoComplete::autoSuggest);
    // Each keystroke restarts the timer, so a suggestion is asked for only once typing pauses for
    // 600 ms.
    connect(m_lineEdit, &QLineEdit::textChanged, &m_timer, qOverload<>(&QTimer::start));
}

AutoComplete::~AutoComplete()
{
    delete m_popup;
}

void AutoComplete::setSuggester(QObject *source)
{
    // Drops every connection from the old source to this object, so its late ready signals no
    // longer fill the popup.
    if (m_source) {
        disconnect(m_source, nullptr, this, nullptr);
    }
    m_source = source;
    if (source) {
        // Sources share no base class: only the string form reaches their signal.
        connect(source, SIGNAL(ready(QStringList)), this, SLOT(suggestionsReady(QStringList)));
    }
}

void AutoComplete::autoSuggest()
{
    // Skipped while suggestions are off after preventSuggest, or when the owner no longer has
    // focus, e.g. the user moved to another field before the pause ended.
    if (!m_enabled || !m_owner->hasFocus()) {
        return;
    }
    const QString text = m_lineEdit->text();
    if (text.isEmpty()) {
        m_popup->hide();
        return;
    }
    // Remembered so currentItemChanged can select the part of a suggestion beyond what was typed,
    // and Escape can put the typed text back.
    m_typedText = text;
    if (m_source) {
        // Looked up by name at run time; a source without a suggest(QString) method gets no call,
        // and no popup appears.
        QMetaObject::invokeMethod(m_source, "suggest", Q_ARG(QString, text));
    }
}

void AutoComplete::suggestionsReady(const QStringList &suggestions)
{
    // An empty answer leaves any earlier popup as it was.
    if (!m_enabled || suggestions.isEmpty()) {
        return;
    }
    // Painting is paused while the list is refilled, so it repaints once.
    m_popup->setUpdatesEnabled(false);
    m_popup->clear();
    m_popup->addItems(suggestions);
    // No row starts current, so the edit keeps the typed text until the user moves into the list.
    m_popup->setCurrentItem(nullptr);
    m_popup->setUpdatesEnabled(true);
    // Tall enough for every row: with rows 20 pixels high and 5 suggestions, the height is 20 * 5
    // + 4 = 104.
    const int height = m_popup->sizeHintForRow(0) * suggestions.size() + 4;
    m_popup->resize(m_owner->width(), height);
    // Placed just below the owner's bottom edge, in screen coordinates because the popup is its
    // own top-level window.
    m_popup->move(m_owner->mapToGlobal(QPoint(0, m_owner->height())));
    m_popup->setFocus();
    m_popup->show();
}

void AutoComplete::currentItemChanged(QListWidgetItem *current)
{
    if (!current) {
        return;
    }
    const QString text = current->text();
    m_lineEdit->setText(text);
    // With typed text "ab" and item "abc", the edit shows "abc" with "c" selected (start 2, length
    // 1), so further typing replaces the completed tail.
    if (text.startsWith(m_typedText)) {
        m_lineEdit->setSelection(m_typedText.size(), text.size() - m_typedText.size());
    }
}

void AutoComplete::doneCompletion()
{
    m_timer.stop();
    m_popup->hide();
    m_owner->setFocus();
    QListWidgetItem *item = m_popup->currentItem();
    if (item) {
        m_lineEdit->setText(item->text());
        emit suggestionAccepted(item->text());
    }
}

void AutoComplete::preventSuggest()
{
    m_timer.stop();
    m_enabled = false;
    m_popup->hide();
}

void AutoComplete::enableSuggest()
{
    m_enabled = true;
}

void AutoComplete::restoreAndHide()
{
    // Puts back the text typed before browsing the list, undoing what currentItemChanged wrote.
    m_lineEdit->setText(m_typedText);
    m_popup->hide();
    m_owner->setFocus();
}

bool AutoComplete::eventFilter(QObject *object, QEvent *event)
{
    // Only the popup's events are handled here; events of any other watched object pass through.
    if (object != m_popup) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A Qt::Popup receives presses made outside its rectangle too; such a press restores the
        // typed text, closes the list and is consumed.
        if (!m_popup->underMouse() && !m_popup->rect().contains(m_popup->mapFromGlobal(
                                          static_cast<QMouseEvent *>(event)->globalPos()))) {
            restoreAndHide();
            return true;
        }
        return false;
    case QEvent::FocusOut:
        m_popup->hide();
        return false;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Navigation keys stay with the list, so the user can move through the suggestions.
            return false;
        case Qt::Key_Escape:
            restoreAndHide();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_popup->currentItem()) {
                doneCompletion();
                return true;
            }
            // Return or Enter with no current row falls through and goes to the owner like any
            // other key.
            break;
        default:
            break;
        }
        // Any other key is forwarded to the owner, so typing goes on in the field while the popup
        // is open, and the popup then closes.
        m_owner->setFocus();
        QCoreApplication::sendEvent(m_owner, event);
        m_popup->hide();
        return true;
    }
    default:
        return false;
    }
}
