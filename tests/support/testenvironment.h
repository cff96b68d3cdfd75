#pragma once

#include <QByteArray>
#include <QString>

// Every test process runs in a home of its own: linking corvalen_testsupport
// sets HOME, the XDG folders, the Qt platform and the locale before main().
// A child process started by a test inherits the same home (CORVALEN_TEST_HOME)
// so that two processes can share one settings file.
namespace TestEnvironment {

// The temporary folder that serves as this process's home.
QString home();

// Removes the file or folder and everything below it, also names that are not UTF-8 and trees
// deeper than a path can name, never following a link. False when something is left; true when
// nothing was there. The QString form takes the path's bytes as QFile would.
bool removeTree(const QByteArray &path);
bool removeTree(const QString &path);

// Sets the organisation and application names that place the settings.
void setApplicationNames();

} // namespace TestEnvironment
