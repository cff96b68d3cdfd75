#pragma once

#include <QFrame>
#include <QString>

// One line of text shortened with an ellipsis to its width; the full text is its tool tip.
class ElidingLabel : public QFrame
{
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget *parent = nullptr);

    QString text() const { return m_fullText; }
    QString elidedText() const { return m_elidedText; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // Lets the label shrink below its usual 25 letters, down to this many, where the layout
    // is short of room: it elides further rather than push its neighbours out of sight.
    void setMinimumCharacters(int count);

public slots:
    void setText(const QString &text, Qt::TextElideMode elideMode);
    void setText(const QString &text);

signals:
    // A left click, or Return, Enter, F2 or Space while it has the focus.
    void clicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();

    QString m_fullText;
    QString m_elidedText;
    int m_minimumWidth = 0;
    int m_minimumCharacters = 25;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};
