#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The update dialog's first page: the offer, with the user's three answers.
class MessageWidget : public QWidget
{
    Q_OBJECT

public:
    // The version comes from the feed and is shown as plain text.
    MessageWidget(const QString &version, bool canInstall, QWidget *parent = nullptr);

    QPushButton *skipButton() const { return m_skipButton; }
    QPushButton *remindButton() const { return m_remindButton; }
    // Null when no update can be installed from here.
    QPushButton *installButton() const { return m_installButton; }
    QString text() const;

private:
    QList<QLabel *> m_labels;
    QPushButton *m_skipButton;
    QPushButton *m_remindButton;
    QPushButton *m_installButton = nullptr;
};
