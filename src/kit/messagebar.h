#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A strip with a message and a close button at the top of a page; closing only hides it.
class MessageBar : public QWidget
{
    Q_OBJECT

public:
    explicit MessageBar(const QString &message, QWidget *parent = nullptr);

    void setMessage(const QString &text);
    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_messageLabel;
    QToolButton *m_closeButton;
};
