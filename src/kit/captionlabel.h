#pragma once

// The caption of a form's row, which gives up letters rather than push the row's fields aside.

#include <QLabel>
#include <QSize>
#include <QString>

// A row's caption: whole while the grid has room; squeezed below that, it ends in an
// ellipsis, and its tool tip gives the whole caption.
class CaptionLabel : public QLabel
{
public:
    explicit CaptionLabel(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    const QString m_text;
    mutable QSize m_wholeHint;
};
