#include "shots.h"

#include <QMap>

namespace {

QMap<QString, ShotFactory> &registry()
{
    static QMap<QString, ShotFactory> shots;
    return shots;
}

} // namespace

namespace Shots {

bool add(const QString &name, const ShotFactory &factory)
{
    registry().insert(name, factory);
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
