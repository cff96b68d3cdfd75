/*
 * Edits one tag change's many-line text in a dialog with Reset and Done on its bar. setTagChange
 * comes first: it loads the value the change holds as the opening text and the track's path as the
 * title. Reset shows while the text differs from the change's proposed value, and resetting puts
 * that value back and clears the override. Closing emits textEdited only when the text differs
 * from the opening text.
 */
#include "review/multilineeditor.h"

#include "kit/elidinglabel.h"
#include "kit/icons.h"
#include "kit/navigationbar.h"
#include "kit/screenfit.h"
#include "model/fix.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

MultilineEditor::MultilineEditor(QWidget *parent) : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *toolBar = new QToolBar;
    toolBar->setStyleSheet(QStringLiteral("border:0"));
    auto *bar = new NavigationBar;
    m_resetAction = new QAction(iconByName(QStringLiteral("edit-undo")), tr("Reset"), this);
    connect(m_resetAction, &QAction::triggered, this, &MultilineEditor::resetValue);
    bar->addLeftAction(m_resetAction);
    m_titleLabel = new ElidingLabel;
    m_titleLabel->setStyleSheet(QStringLiteral("color:#808080"));
    bar->setCenterWidget(m_titleLabel);
    auto *done = new QAction(iconByName(QStringLiteral("close")), tr("Done"), this);
    connect(done, &QAction::triggered, this, &QDialog::accept);
    bar->addRightAction(done);
    toolBar->addWidget(bar);
    layout->addWidget(toolBar);

    m_textEdit = new QPlainTextEdit;
    m_textEdit->setFrameShape(QFrame::NoFrame);
    const int m = fontMetrics().horizontalAdvance(QLatin1Char('m'));
    // No larger than the screen leaves room for, with the tool bar and the frame.
    const QRect room = screenRoom(parent);
    // A room of 1280 by 800 caps the minimum at 960 by 600, so with m at 10 pixels it stays 400 by
    // 400; with no room known, the cap is the 40 m square itself.
    const QSize most = room.isEmpty() ? QSize(40 * m, 40 * m) : room.size() * 3 / 4;
    m_textEdit->setMinimumSize(QSize(40 * m, 40 * m).boundedTo(most));
    connect(m_textEdit, &QPlainTextEdit::textChanged, this, &MultilineEditor::handleValueChange);
    layout->addWidget(m_textEdit);
    fitToScreen(this);
}

QString MultilineEditor::proposedText() const
{
    return m_change ? m_change->proposedValue().toString() : QString();
}

void MultilineEditor::setTagChange(TagChange *change)
{
    m_change = change;
    m_openingText = change->value().toString();
    m_textEdit->setPlainText(m_openingText);
    m_resetAction->setVisible(m_openingText != proposedText());
    const Track *track = change->fix() ? change->fix()->track() : nullptr;
    m_titleLabel->setText(track && track->tags() ? track->tags()->path() : QString(), Qt::ElideRight);
}

void MultilineEditor::handleValueChange()
{
    // Compared with the proposal, not with the opening text: Reset means going back to what the
    // run proposed.
    m_resetAction->setVisible(m_textEdit->toPlainText() != proposedText());
}

void MultilineEditor::resetValue()
{
    // Setting the text fires textChanged, which runs handleValueChange again and finds the text
    // equal to the proposal, so the action stays hidden.
    m_resetAction->setVisible(false);
    m_textEdit->setPlainText(proposedText());
    if (m_change) {
        m_change->clearOverride();
    }
    // What the record now holds is what the dialog started from.
    m_openingText = m_textEdit->toPlainText();
}

// Done goes through accept and Escape through reject; both end here, so a changed text is reported
// whichever way the dialog closes.
void MultilineEditor::done(int result)
{
    // Opening and closing is not an edit: the file's lyrics must not turn into an override.
    const QString text = m_textEdit->toPlainText();
    if (text != m_openingText) {
        emit textEdited(text);
    }
    QDialog::done(result);
}
