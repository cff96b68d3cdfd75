/*
 * Builds the statistics page: a pie chart above a centred column of legend labels, one for each
 * track status. The slices are owned by a StatusSlices member, and the chart holds only pointers
 * to them. The labels are kept by status value so that refresh can fill in, show or hide each one.
 * refresh reads every count from Core, sets the slice values and legend lines, then repaints the
 * chart once.
 */
#include "review/statisticsview.h"

#include "kit/piechart.h"
#include "kit/pieslice.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// A square of the slice's colour before the figure, so that each line finds its slice.
QString legendText(const TrackStatusInfo &info, int count)
{
    QColor swatch = info.color;
    // The chart draws its slices at this opacity over the page.
    swatch.setAlphaF(0.6);
    return QStringLiteral("<span style=\"color: rgba(%1, %2, %3, %4)\">&#9632;</span>&nbsp;%5")
        .arg(swatch.red())
        .arg(swatch.green())
        .arg(swatch.blue())
        .arg(swatch.alphaF())
        .arg(StatisticsView::tr("%1: %n track(s)", nullptr, count).arg(info.label).toHtmlEscaped());
}

} // namespace

StatisticsView::StatisticsView(QWidget *parent)
    : QWidget(parent), m_pieChart(new PieChart(this)), m_slices(m_pieChart)
{
    QPalette palette = this->palette();
    // Base and Text are copied into Window and WindowText for every colour group. With auto-fill
    // on, the page is then painted in the content colours instead of the window colours.
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        const auto colorGroup = static_cast<QPalette::ColorGroup>(group);
        palette.setBrush(colorGroup, QPalette::Window, palette.brush(colorGroup, QPalette::Base));
        palette.setBrush(colorGroup, QPalette::WindowText, palette.brush(colorGroup, QPalette::Text));
    }
    setPalette(palette);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(30);
    layout->addWidget(m_pieChart, 0, Qt::AlignCenter);
    auto *legend = new QVBoxLayout;
    legend->setSpacing(5);
    legend->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addLayout(legend);
    // The labels are added in the status table's order and start hidden until refresh finds tracks
    // for their status.
    for (int index = 0; index < trackStatusCount(); ++index) {
        const TrackStatusInfo *info = trackStatusInfoAt(index);
        auto *label = new QLabel(this);
        label->setTextFormat(Qt::RichText);
        label->hide();
        m_legendByStatus.insert(info->value, label);
        legend->addWidget(label);
    }
}

StatisticsView::~StatisticsView()
{
    // m_slices is destroyed before QWidget's destructor deletes the chart, which is a child.
    // Emptying the list first leaves the chart with no pointers to slices that are already gone.
    m_pieChart->slices.clear();
}

void StatisticsView::refresh()
{
    Core *core = Core::instance();
    // The count for status 0 becomes the chart's total, as it does in
    // StatusSlices::updateFromCore.
    m_pieChart->total = core->countWithStatus(0);
    for (int index = 0; index < trackStatusCount(); ++index) {
        const TrackStatusInfo *info = trackStatusInfoAt(index);
        const int count = core->countWithStatus(info->value);
        m_slices.slice(info->value)->value = count;
        QLabel *label = m_legendByStatus.value(info->value);
        // A status with no tracks gets no legend line, though its slice still takes the value 0.
        if (count > 0) {
            label->setText(legendText(*info, count));
            label->show();
        } else {
            label->hide();
        }
    }
    m_pieChart->update();
}
