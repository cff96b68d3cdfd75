#pragma once

#include "review/statusslices.h"

#include <QHash>
#include <QWidget>

class PieChart;
class QLabel;

// The run's tracks over the statuses, as a pie with a legend line per status present.
class StatisticsView : public QWidget
{
    Q_OBJECT

public:
    explicit StatisticsView(QWidget *parent = nullptr);
    ~StatisticsView() override;

    // Shows the counts of this moment; the page does not follow later changes.
    void refresh();

    PieChart *pieChart() const { return m_pieChart; }
    QLabel *legend(int status) const { return m_legendByStatus.value(status); }

private:
    PieChart *m_pieChart;
    StatusSlices m_slices;
    QHash<int, QLabel *> m_legendByStatus;
};
