#pragma once

#include <QColor>
#include <QString>

// One status's share of a pie chart; owned by whoever made it, not by the chart.
struct PieSlice
{
    QString name;
    QColor color;
    int value = 0;
    // In 1/16 degree: the span drawn when no animation ran, where the next one starts.
    int shownSpan = 0;
};
