// The pie chart's paint at 400x400, and the cost of a burst of value changes:
// 10,000 changes spread over one second, and 10,000 status changes queued at
// once through Core::statusChanged, each asking for an animation.
//
// Usage: bench_piechart   (runs on the offscreen platform unless one is set)

#include "kit/piechart.h"
#include "kit/pieslice.h"
#include "pipeline/core.h"

#include "threadcpu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimeLine>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Count of timed renders; after sorting, 2000 samples put the median at index 1000 and the 99th
// percentile at index 1980.
constexpr int kPaints = 2000;
// Number of value changes in each of the two bursts; the timed burst sends 100 per tick, so it
// needs 100 ticks.
constexpr int kChanges = 10000;

// Owns a chart and its six slices, and counts the animation starts reported by the chart's
// QTimeLine.
struct Bench
{
    PieChart chart;
    // The chart keeps pointers into this vector, so it must never grow or shrink after the
    // constructor, or those pointers would dangle.
    std::vector<PieSlice> slices = std::vector<PieSlice>(6);
    // Counts each change into the Running state; running is the number now running and maxRunning
    // its peak.
    int starts = 0;
    int running = 0;
    int maxRunning = 0;

    Bench()
    {
        // The values sum to 824, and chart.total is built as that same sum, one slice at a time.
        const QColor colors[] = {Qt::green, Qt::darkGreen, Qt::red, Qt::yellow, Qt::gray, Qt::blue};
        const int values[] = {420, 260, 70, 40, 25, 9};
        for (int i = 0; i < 6; ++i) {
            slices[i].name = QStringLiteral("Slice %1").arg(i);
            slices[i].color = colors[i];
            slices[i].value = values[i];
            chart.slices << &slices[i];
            chart.total += values[i];
        }
        chart.resize(400, 400);
        // Binds to the first QTimeLine child of the chart; with the chart as context, the lambda
        // is dropped when the chart is destroyed.
        QObject::connect(chart.findChild<QTimeLine *>(), &QTimeLine::stateChanged, &chart,
                         [this](QTimeLine::State state) {
                             if (state == QTimeLine::Running) {
                                 ++starts;
                                 // maxRunning rises above 1 only if a Running report comes before
                                 // the previous run has reported NotRunning.
                                 maxRunning = std::max(maxRunning, ++running);
                             } else if (state == QTimeLine::NotRunning) {
                                 // Paused is neither branch, so a paused timeline still counts as
                                 // running.
                                 --running;
                             }
                         });
    }

    // i % 6 cycles through the slices, for example i = 13 bumps slice 1; total goes up by the same
    // 1, so it stays equal to the sum of the values.
    void change(int i)
    {
        ++slices[i % 6].value;
        ++chart.total;
        chart.animate();
    }

    // Until the animation (and one asked for but not yet started) has ended.
    void settle()
    {
        // Delivers events already posted before the first isAnimating check.
        QCoreApplication::processEvents();
        while (chart.isAnimating()) {
            // WaitForMoreEvents blocks until an event arrives, so the loop sleeps between
            // animation frames instead of spinning.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Delivers what was posted as the animation ended, before the caller reads the counters.
        QCoreApplication::processEvents();
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Sets a platform only when none is given, and it must happen before QApplication, which picks
    // the platform when it is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    {
        Bench bench;
        QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
        std::vector<double> times;
        times.reserve(kPaints);
        for (int i = 0; i < kPaints; ++i) {
            // Each render starts on a white image, so the pixel check after the loop sees only the
            // last render.
            image.fill(Qt::white);
            QElapsedTimer timer;
            timer.start();
            bench.chart.render(&image);
            // nsecsElapsed divided by 1e6 keeps sub-millisecond precision in the milliseconds.
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        // A render that left the image white painted no slice.
        bool painted = false;
        // Samples every fourth pixel in both directions, 100 x 100 of the 400 x 400, and stops at
        // the first pixel that is not white.
        for (int y = 0; y < image.height() && !painted; y += 4) {
            for (int x = 0; x < image.width() && !painted; x += 4) {
                painted = image.pixel(x, y) != qRgb(255, 255, 255);
            }
        }
        if (!painted) {
            std::printf("FAILED: the chart painted nothing\n");
            return 1;
        }
        // After the sort, front() is the best time, size/2 the median and size*99/100 the 99th
        // percentile.
        std::sort(times.begin(), times.end());
        std::printf("paint 400x400 (6 slices): best %.3f ms, median %.3f ms, 99th percentile %.3f ms   floor "
                    "< 1 ms\n",
                    times.front(), times[times.size() / 2], times[times.size() * 99 / 100]);
    }

    {
        Bench bench;
        // Shown, so that the animation frames are painted; settle lets any animation started by
        // showing end before timing starts.
        bench.chart.show();
        bench.settle();
        // 100 bursts of 100 changes, 9 ms apart: all within one second.
        int sent = 0;
        double handlerCpu = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        // 100 ticks 9 ms apart come to about 900 ms, inside the one second the header names.
        ticker.setInterval(9);
        QObject::connect(&ticker, &QTimer::timeout, &bench.chart, [&] {
            // Thread CPU time of the tick handler alone, without the frames painted between ticks.
            const double start = threadCpuMs();
            for (int i = 0; i < 100 && sent < kChanges; ++i) {
                bench.change(sent++);
            }
            // The 100th tick sends the last change and stops the timer, so no tick fires with
            // nothing to send.
            if (sent == kChanges) {
                ticker.stop();
            }
            handlerCpu += threadCpuMs() - start;
        });
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = threadCpuMs();
        ticker.start();
        while (sent < kChanges) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Lets the last animation finish, so cpu also covers its frames.
        bench.settle();
        const double cpu = threadCpuMs() - cpuStart;
        // With no animation started, the timings measure no animation work.
        if (bench.starts == 0) {
            std::printf("FAILED: 10,000 changes started no animation\n");
            return 1;
        }
        std::printf(
            "10,000 changes over %.0f ms: %d animations started one after another, at most %d at a time, "
            "GUI-thread CPU %.1f ms for the changes, %.1f ms in all with every frame painted   "
            "floor: 1 at a time, < 50 ms\n",
            double(wall.elapsed()), bench.starts, bench.maxRunning, handlerCpu, cpu);
    }

    {
        Bench bench;
        bench.chart.show();
        bench.settle();
        int calls = 0;
        // Queued, so each emit below only posts an event, and all 10,000 are waiting before the
        // first one is delivered.
        QObject::connect(
            Core::instance(), &Core::statusChanged, &bench.chart, [&] { bench.change(calls++); },
            Qt::QueuedConnection);
        const double cpuStart = threadCpuMs();
        for (int i = 0; i < kChanges; ++i) {
            emit Core::instance()->statusChanged();
        }
        // Plain processEvents, without waiting, until every queued call has run.
        while (calls < kChanges) {
            QCoreApplication::processEvents();
        }
        // burstCpu covers the emits and their delivery; cpu, taken after settle, adds the
        // animation.
        const double burstCpu = threadCpuMs() - cpuStart;
        bench.settle();
        const double cpu = threadCpuMs() - cpuStart;
        if (bench.starts == 0) {
            std::printf("FAILED: 10,000 status changes started no animation\n");
            return 1;
        }
        std::printf(
            "10,000 status changes queued at once: %d animation started, at most %d at a time, "
            "GUI-thread CPU %.1f ms for the changes, %.1f ms with the animation   floor: 1, < 50 ms\n",
            bench.starts, bench.maxRunning, burstCpu, cpu);
    }
    return 0;
}
