/*
 * Keeps two function-local static tables: shot names mapped to factories, filled by static
 * initialisers through add, and focus steps keyed by widget, each stored once and removed when
 * taken.
 */
#include "shots.h"

#include <QHash>
#include <QMap>

namespace {

QMap<QString, ShotFactory> &registry()
{
    static QMap<QString, ShotFactory> shots;
    return shots;
}

QHash<QWidget *, std::function<void()>> &focusSteps()
{
    static QHash<QWidget *, std::function<void()>> steps;
    return steps;
}

} // namespace

namespace Shots {

void setFocusStep(QWidget *shot, const std::function<void()> &step)
{
    focusSteps().insert(shot, step);
}

std::function<void()> takeFocusStep(QWidget *shot)
{
    // Returns an empty function when no step was set for the widget.
    return focusSteps().take(shot);
}

bool add(const QString &name, const ShotFactory &factory)
{
    registry().insert(name, factory);
    // Always true, so the registration can initialise a static bool.
    return true;
}

QStringList names()
{
    return registry().keys();
}

ShotFactory factory(const QString &name)
{
    return registry().value(name);
}

} // namespace Shots
