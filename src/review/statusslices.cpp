/*
 * Creates one slice for each status and hands its address to the chart, then refills the total and
 * every value from Core whenever updateFromCore is called.
 */
#include "review/statusslices.h"

#include "kit/piechart.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"

StatusSlices::StatusSlices(PieChart *pie) : m_pie(pie)
{
    const int count = trackStatusCount();
    // The vector is sized before any address is taken. The chart and m_byStatus point into
    // m_store, so it must never be resized afterwards.
    m_store.resize(count);
    for (int i = 0; i < count; ++i) {
        const TrackStatusInfo *info = trackStatusInfoAt(i);
        PieSlice &slice = m_store[i];
        slice.name = info->label;
        slice.color = info->color;
        m_pie->slices << &slice;
        m_byStatus.insert(info->value, &slice);
    }
}

void StatusSlices::updateFromCore()
{
    Core *core = Core::instance();
    m_pie->total = core->countWithStatus(0);
    for (auto it = m_byStatus.cbegin(); it != m_byStatus.cend(); ++it) {
        it.value()->value = core->countWithStatus(it.key());
    }
}
