#pragma once

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// Points HOME and the XDG folders into `home`, so that the settings, caches and
// step lists a bench writes stay away from the user's own. Called before the
// application object; false (with a message) when the folder was not made.
inline bool usePrivateHome(const QTemporaryDir &home)
{
    if (!home.isValid()) {
        std::fprintf(stderr, "Cannot create a temporary folder\n");
        return false;
    }
    const QByteArray homePath = QFile::encodeName(home.path());
    setenv("HOME", homePath.constData(), 1);
    setenv("XDG_CONFIG_HOME", (homePath + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (homePath + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (homePath + "/.cache").constData(), 1);
    QStandardPaths::setTestModeEnabled(true);
    return true;
}
