#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// Reads one value of the application's settings on the calling thread.
//
// A read normally makes a settings object of its own, and making one looks at every settings file on
// disk. While a ThreadScope lives on a thread, the reads there share one settings object instead.
// Within the process they see exactly what a new object would: every settings object of the process
// shares the store of each file, so a value written or removed through any of them is read at once.
// What the shared object does not look for is a change made to the files by another process.
namespace SettingsReader {

QVariant value(const QString &key, const QVariant &fallback = QVariant());
// The file the settings live in, for texts that tell the user where to change one.
QString fileName();

// Lives on the thread it was made on and ends there; scopes on one thread may nest.
class ThreadScope
{
public:
    ThreadScope();
    ~ThreadScope();
    ThreadScope(const ThreadScope &) = delete;
    ThreadScope &operator=(const ThreadScope &) = delete;

private:
    std::unique_ptr<QSettings> m_settings;
    QSettings *m_previous = nullptr;
};

} // namespace SettingsReader
