#pragma once

#include <QString>

// Every test process runs in a home of its own: linking corvalen_testsupport
// sets HOME, the XDG folders, the Qt platform and the locale before main().
// A child process started by a test inherits the same home (CORVALEN_TEST_HOME)
// so that two processes can share one settings file.
namespace TestEnvironment {

// The temporary folder that serves as this process's home.
QString home();

// Sets the organisation and application names that place the settings.
void setApplicationNames();

} // namespace TestEnvironment
