/*
 * Declares the suggestion helper that ties together an owner widget, its line edit, a popup list
 * and a suggestion source.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QWidget;

// Suggestions under a field while the user types. The source is any object with a
// slot suggest(QString) and a signal ready(QStringList).
class AutoComplete : public QObject
{
    Q_OBJECT

public:
    AutoComplete(QWidget *owner, QLineEdit *lineEdit);
    ~AutoComplete() override;

    void setSuggester(QObject *source);
    QObject *suggester() const { return m_source; }
    QListWidget *popup() const { return m_popup; }
    bool isEnabled() const { return m_enabled; }

    bool eventFilter(QObject *object, QEvent *event) override;

signals:
    void suggestionAccepted(const QString &suggestion);

public slots:
    void doneCompletion();
    void preventSuggest();
    void enableSuggest();
    void autoSuggest();
    void currentItemChanged(QListWidgetItem *current);
    void suggestionsReady(const QStringList &suggestions);

private:
    void restoreAndHide();

    QWidget *m_owner;
    QLineEdit *m_lineEdit;
    // Text as typed when the last request went out; Escape restores it, and it marks where the
    // selected tail begins.
    QString m_typedText;
    // Created without a Qt parent because it is a top-level popup; the destructor deletes it.
    QListWidget *m_popup;
    QTimer m_timer;
    bool m_enabled = true;
    // Guarded pointer that reads null once the source is destroyed, so setSuggester and
    // autoSuggest skip a dead source.
    QPointer<QObject> m_source;
};
