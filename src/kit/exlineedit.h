#pragma once

#include <QWidget>

class ClearButton;
class QLineEdit;

// A field drawn as one line edit: an optional widget at the left, the text, and a
// clear button at the right.
class ExLineEdit : public QWidget
{
    Q_OBJECT

public:
    explicit ExLineEdit(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_lineEdit; }
    ClearButton *clearButton() const { return m_clearButton; }
    QWidget *leftWidget() const { return m_leftWidget; }
    void setLeftWidget(QWidget *widget);

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery property) const override;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

    void updateGeometries();
    void initStyleOption(class QStyleOptionFrame *option) const;

    QWidget *m_leftWidget = nullptr;
    QLineEdit *m_lineEdit;
    ClearButton *m_clearButton;
};
