#pragma once

#include "kit/pieslice.h"

#include <QHash>

#include <vector>

class PieChart;

// One slice per track status, in the status table's order, shown by a pie chart
// and filled from Core's counts. The chart only points at the slices.
class StatusSlices
{
public:
    explicit StatusSlices(PieChart *pie);

    // Sets the chart's total and every slice's value; the caller decides when to animate.
    void updateFromCore();
    PieSlice *slice(int status) const { return m_byStatus.value(status); }

private:
    PieChart *m_pie;
    std::vector<PieSlice> m_store;
    QHash<int, PieSlice *> m_byStatus;
};
