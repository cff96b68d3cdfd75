#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class QAction;

// The icon for a freedesktop-style name, from the application's resources.
QIcon iconByName(const QString &name);
// ":/images/<name>.png" with its state variants; a null icon when there is no such picture.
QIcon resourceIcon(const QString &name);
// A picture shown at fixed size: its "@2x" twin on a high-density screen when one exists.
QPixmap hiDpiPixmap(const QString &path);

// Auto-repeat off, and the shortcut shown in the status tip.
void setupAction(QAction *action);
