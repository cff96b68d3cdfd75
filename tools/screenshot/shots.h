#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// A factory for one screenshot: returns a new top-level widget, sized as it should be shown.
using ShotFactory = std::function<QWidget *()>;

namespace Shots {

bool add(const QString &name, const ShotFactory &factory);
// A shot of keyboard focus: its window is shown and made active, then the step runs (it gives
// the focus, as Tab would), and the picture is taken once the focus is painted.
void setFocusStep(QWidget *shot, const std::function<void()> &step);
std::function<void()> takeFocusStep(QWidget *shot);
QStringList names();
ShotFactory factory(const QString &name);

} // namespace Shots

#define CORVALEN_SHOT_CONCAT2(a, b) a##b
#define CORVALEN_SHOT_CONCAT(a, b) CORVALEN_SHOT_CONCAT2(a, b)
// One line per page: CORVALEN_SHOT("startpage", [] { return new StartPage; });
#define CORVALEN_SHOT(name, factory)                                                                         \
    static const bool CORVALEN_SHOT_CONCAT(s_shot, __LINE__) = Shots::add(QStringLiteral(name), factory)
