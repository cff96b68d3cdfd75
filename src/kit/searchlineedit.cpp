/*
 * A search field built on ExLineEdit, with a SearchButton as its left widget and an AutoComplete
 * on the inner line edit. The inner edit's text changes and Return presses are relayed as the
 * field's own signals, as are accepted suggestions. Return with text emits search after calling
 * preventSuggest, and gaining focus calls enableSuggest again. A resize keeps the button's width
 * tied to the field's height. While the field is empty and unfocused it paints its hint text over
 * the edit.
 */
#include "kit/searchlineedit.h"

#include "kit/autocomplete.h"
#include "kit/searchbutton.h"

#include <QLineEdit>
#include <QPainter>

SearchLineEdit::SearchLineEdit(QWidget *parent)
    : ExLineEdit(parent), m_searchButton(new SearchButton(this)),
      m_autoComplete(new AutoComplete(this, m_lineEdit)), m_inactiveText(tr("Search"))
{
    setLeftWidget(m_searchButton);
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    connect(m_lineEdit, &QLineEdit::textChanged, this, &SearchLineEdit::textChanged);
    connect(m_lineEdit, &QLineEdit::returnPressed, this, &SearchLineEdit::returnPressed);
    connect(m_autoComplete, &AutoComplete::suggestionAccepted, this, &SearchLineEdit::suggestionAccepted);
}

void SearchLineEdit::setInactiveText(const QString &text)
{
    m_inactiveText = text;
    update();
}

void SearchLineEdit::setSuggester(QObject *source)
{
    m_autoComplete->setSuggester(source);
}

void SearchLineEdit::returnPressed()
{
    const QString text = m_lineEdit->text();
    if (!text.isEmpty()) {
        // Called before search is emitted; enableSuggest in focusInEvent is what turns suggestions
        // back on.
        m_autoComplete->preventSuggest();
        emit search(text);
    }
}

void SearchLineEdit::focusInEvent(QFocusEvent *event)
{
    m_autoComplete->enableSuggest();
    ExLineEdit::focusInEvent(event);
}

void SearchLineEdit::updateSearchButton()
{
    const int side = height();
    // With a menu the button is one pixel wider than a square, 26 in a 25-high field; without one
    // it is four fifths of the height, 20.
    m_searchButton->resize(m_searchButton->menu() ? side + 1 : side * 4 / 5, side);
}

void SearchLineEdit::resizeEvent(QResizeEvent *event)
{
    updateSearchButton();
    ExLineEdit::resizeEvent(event);
}

void SearchLineEdit::paintEvent(QPaintEvent *event)
{
    ExLineEdit::paintEvent(event);
    // Painted after the base class, so the hint lies on top. It appears only while the edit is
    // empty, the field lacks focus and a hint is set.
    if (m_lineEdit->text().isEmpty() && !hasFocus() && !m_inactiveText.isEmpty()) {
        QPainter painter(this);
        // Where the typed text would start: the edit's own text margin inside its geometry.
        const QRect area = m_lineEdit->geometry().adjusted(2, 0, 0, 0);
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, m_inactiveText);
    }
}
