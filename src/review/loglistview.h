#pragma once

#include "review/baselistview.h"

class QLabel;

// The log page: one row per entry of the run's log, each cut at the row's edge. The keys move a
// current row, which shows that it has the focus, and the current entry's whole text stands
// wrapped below the rows.
class LogListView : public BaseListView
{
    Q_OBJECT

public:
    explicit LogListView(QWidget *parent = nullptr);

    QLabel *wholeTextLabel() const { return m_wholeText; }

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;

private:
    void placeWholeText();

    QLabel *m_wholeText;
    bool m_placing = false;
};
