#pragma once

#include <QAbstractButton>

// The round cross at the right end of a field; shown only while there is text to clear.
class ClearButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ClearButton(QWidget *parent = nullptr);

public slots:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
};
