#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string s_home;
bool s_ownsHome = false;

void removeTree(const std::string &path)
{
    QDir(QString::fromLocal8Bit(path.c_str())).removeRecursively();
}

void cleanUp()
{
    if (s_ownsHome && !s_home.empty()) {
        removeTree(s_home);
    }
}

// Runs before main(), so that QCoreApplication and every static that reads the
// environment see the isolated folders.
struct Isolate
{
    Isolate()
    {
        const char *inherited = std::getenv("CORVALEN_TEST_HOME");
        if (inherited && *inherited) {
            s_home = inherited;
        } else {
            const char *tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvalen-test-XXXXXX";
            std::string buffer = pattern;
            if (!mkdtemp(buffer.data())) {
                std::abort();
            }
            s_home = buffer;
            s_ownsHome = true;
            setenv("CORVALEN_TEST_HOME", s_home.c_str(), 1);
            std::atexit(cleanUp);
        }
        const std::pair<const char *, const char *> dirs[] = {
            {"XDG_CONFIG_HOME", "/.config"}, {"XDG_CACHE_HOME", "/.cache"},
            {"XDG_DATA_HOME", "/.local/share"}, {"XDG_RUNTIME_DIR", "/runtime"}};
        setenv("HOME", s_home.c_str(), 1);
        for (const auto &[name, sub] : dirs) {
            const std::string path = s_home + sub;
            QDir().mkpath(QString::fromLocal8Bit(path.c_str()));
            chmod(path.c_str(), 0700);
            setenv(name, path.c_str(), 1);
        }
        // No test reaches the machine's buses; a test that needs one starts its own.
        const std::string noBus = "unix:path=" + s_home + "/no-bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("http_proxy");
        unsetenv("https_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("HTTPS_PROXY");
        unsetenv("all_proxy");
        unsetenv("ALL_PROXY");
        QStandardPaths::setTestModeEnabled(true);
        TestEnvironment::setApplicationNames();
    }
};

const Isolate s_isolate;

} // namespace

namespace TestEnvironment {

QString home()
{
    return QString::fromLocal8Bit(s_home.c_str());
}

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Brennick"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));
}

} // namespace TestEnvironment
