#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

// The five level names; entries refer to them and are compared by identity.
namespace LogLevel {
extern const QString &debug();
extern const QString &info();
extern const QString &warning();
extern const QString &error();
extern const QString &fatal();
} // namespace LogLevel

// One entry of the run's history, shown by the log page.
class Log : public QObject
{
public:
    Log(const QString &message, const QString &level, QObject *object = nullptr);

    uint time() const { return m_time; }
    QObject *object() const { return m_object; }
    QString message() const { return m_message; }
    const QString &level() const { return *m_level; }

private:
    const uint m_time;
    // Not owned; guarded so that a deleted object reads as null rather than dangling.
    const QPointer<QObject> m_object;
    const QString m_message;
    const QString *m_level;
};
