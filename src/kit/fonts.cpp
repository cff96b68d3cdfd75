/*
 * Derives sized variants of the application font once each, on first call, and holds the default
 * font recorded by setDefaultFont.
 */
#include "kit/fonts.h"

#include <QFontInfo>

namespace {

QFont scaled(double factor)
{
    QFont font;
    // The point size is truncated: a 10-point font gives 8 points at 0.85 and 15 points at 1.5.
    font.setPointSize(static_cast<int>(font.pointSize() * factor));
    return font;
}

// Below 11 pixels the small text becomes hard to read on a standard screen.
QFont withSmallFloor(QFont font)
{
    if (QFontInfo(font).pixelSize() <= 10) {
        // A scaled font that would render at 10 pixels or less is set to 11 pixels.
        font.setPixelSize(11);
    }
    return font;
}

QFont &recordedDefault()
{
    // A plain QFont until setDefaultFont stores one; defaultFont returns whatever is stored.
    static QFont font;
    return font;
}

} // namespace

const QFont &smallFont()
{
    static const QFont font = withSmallFloor(scaled(0.85));
    return font;
}

const QFont &smallBoldFont()
{
    static const QFont font = [] {
        QFont bold = withSmallFloor(scaled(0.85));
        bold.setWeight(QFont::Bold);
        return bold;
    }();
    return font;
}

const QFont &mediumFont()
{
    static const QFont font = scaled(1.2);
    return font;
}

const QFont &bigFont()
{
    static const QFont font = scaled(1.5);
    return font;
}

void setDefaultFont(const QFont &font)
{
    recordedDefault() = font;
}

const QFont &defaultFont()
{
    return recordedDefault();
}
