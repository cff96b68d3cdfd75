#pragma once

#include <QPixmap>
#include <QSize>

class Album;

// The album's cover (when the option "albumart" is on) read straight at the
// size it is shown in, at the given pixel density; null without a readable
// cover. Reading at the shown size lets the decoder skip most of the work.
QPixmap scaledCoverPixmap(const Album *album, const QSize &size, qreal ratio);
