/*
 * Loads icons from the :/images resource folder, adding any per-mode, per-state and @2x pictures
 * that exist, and picks a picture's @2x twin on high-density screens. setupAction turns off
 * auto-repeat and appends the shortcut to the status tip.
 */
#include "kit/icons.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>

QIcon iconByName(const QString &name)
{
    return resourceIcon(name);
}

QIcon resourceIcon(const QString &name)
{
    // For name "play", the base picture is :/images/play.png.
    const QString path = QStringLiteral(":/images/%1.png").arg(name);
    // QIcon takes any file name without looking; an unknown name must give a null icon.
    if (!QFile::exists(path)) {
        return QIcon();
    }
    QIcon icon(path);
    struct Variant
    {
        const char *suffix;
        QIcon::Mode mode;
        QIcon::State state;
    };
    static const Variant variants[] = {
        {"_active", QIcon::Active, QIcon::Off},
        {"_selected", QIcon::Selected, QIcon::Off},
        {"_disabled", QIcon::Disabled, QIcon::Off},
        {"_checked", QIcon::Normal, QIcon::On},
    };
    for (const char *density : {"", "@2x"}) {
        for (const Variant &variant : variants) {
            const QString variantPath = QStringLiteral(":/images/%1%2%3.png")
                                            .arg(name, QLatin1String(variant.suffix), QLatin1String(density));
            // A missing file would only be a null picture, which the icon ignores;
            // checking first spares a failed image read per variant.
            if (QFile::exists(variantPath)) {
                icon.addPixmap(QPixmap(variantPath), variant.mode, variant.state);
            }
        }
    }
    return icon;
}

QPixmap hiDpiPixmap(const QString &path)
{
    if (qApp->devicePixelRatio() > 1.0) {
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) {
            QString twin = path;
            twin.insert(dot, QLatin1String("@2x"));
            if (QFile::exists(twin)) {
                return QPixmap(twin);
            }
        }
    }
    return QPixmap(path);
}

void setupAction(QAction *action)
{
    action->setAutoRepeat(false);
    const QKeySequence shortcut = action->shortcut();
    if (!shortcut.isEmpty()) {
        // With status tip "Next" and shortcut Ctrl+N, the tip reads "Next (Ctrl+N)".
        action->setStatusTip(action->statusTip() + QLatin1String(" (") +
                             shortcut.toString(QKeySequence::NativeText) + QLatin1Char(')'));
    }
}
