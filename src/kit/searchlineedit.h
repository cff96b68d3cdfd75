/*
 * Declares the search field. The inactiveText property backs the grey hint, and the button and
 * autocompleter are exposed so callers can set a menu or a suggester. The three signals relay the
 * inner edit's text changes, searches started by Return with text, and accepted suggestions.
 */
#pragma once

#include "kit/exlineedit.h"

class AutoComplete;
class SearchButton;

// A search field: the glass at the left, a grey hint while it is empty, and suggestions.
class SearchLineEdit : public ExLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString inactiveText READ inactiveText WRITE setInactiveText)

public:
    explicit SearchLineEdit(QWidget *parent = nullptr);

    QString inactiveText() const { return m_inactiveText; }
    void setInactiveText(const QString &text);
    SearchButton *searchButton() const { return m_searchButton; }
    AutoComplete *autoComplete() const { return m_autoComplete; }
    void setSuggester(QObject *source);

signals:
    void textChanged(const QString &text);
    void search(const QString &text);
    void suggestionAccepted(const QString &suggestion);

public slots:
    // A public slot: calling it runs a search on the current text as Return would; an empty text
    // emits nothing.
    void returnPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void updateSearchButton();

    SearchButton *m_searchButton;
    AutoComplete *m_autoComplete;
    QString m_inactiveText;
};
