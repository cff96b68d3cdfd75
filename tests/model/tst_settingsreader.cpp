/*
 * Checks that SettingsReader::value, read inside a SettingsReader::ThreadScope, gives the same
 * result as a fresh QSettings read after each kind of write: a plain setValue, a setValue followed
 * by sync, remove, clear, an Option change and Option::resetAll. It also covers a reader on
 * another thread seeing main-thread writes, nested scopes, and reads made with no scope open. init
 * empties the default settings before every test, so no row inherits a value from another.
 * StepThread hands each step to a single worker thread and blocks until that step has finished.
 */
#include "model/option.h"
#include "model/settingsreader.h"

#include "testenvironment.h"

#include <QtTest>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The key that the SetOne, SetAndSync, Remove and Clear writes touch; the Option rows read their
// own keys instead.
const QString kKey = QStringLiteral("readerKey");

// Stored in the data table as an int because that is the column type, and cast back to Write in
// the switch.
enum class Write
{
    SetOne,
    SetAndSync,
    Remove,
    Clear,
    OptionOn,
    ResetOptions
};

} // namespace

// Reads on a thread with a shared settings object must never go stale against a write made
// anywhere else in the process, whichever way it is made.
class TestSettingsReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void seesEveryWrite_data();
    void seesEveryWrite();
    void seesWritesFromAnotherThread();
    void scopesNest();
    void outsideScopeReadsFresh();
};

void TestSettingsReader::init()
{
    // Without this, a value left by an earlier row would show up as the first read and break the
    // fallback expectations.
    QSettings().clear();
}

void TestSettingsReader::seesEveryWrite_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<int>("write");
    QTest::addColumn<QVariant>("after");

    QTest::newRow("new value") << kKey << QVariant() << int(Write::SetOne) << QVariant(QStringLiteral("one"));
    QTest::newRow("value changed") << kKey << QVariant(QStringLiteral("zero")) << int(Write::SetOne)
                                   << QVariant(QStringLiteral("one"));
    QTest::newRow("value removed") << kKey << QVariant(QStringLiteral("zero")) << int(Write::Remove)
                                   << QVariant();
    QTest::newRow("all cleared") << kKey << QVariant(QStringLiteral("zero")) << int(Write::Clear)
                                 << QVariant();
    QTest::newRow("written and synced") << kKey << QVariant(QStringLiteral("zero")) << int(Write::SetAndSync)
                                        << QVariant(QStringLiteral("two"));
    // The key starts unset, so the first read gives the fallback; the row expects the option to
    // land in QSettings under its own key.
    QTest::newRow("option set") << QStringLiteral("lyrics") << QVariant() << int(Write::OptionOn)
                                << QVariant(true);
    // The row expects resetAll to remove the stored "albumart" value, so the read falls back.
    QTest::newRow("options reset") << QStringLiteral("albumart") << QVariant(false)
                                   << int(Write::ResetOptions) << QVariant();
}

void TestSettingsReader::seesEveryWrite()
{
    QFETCH(QString, key);
    QFETCH(QVariant, before);
    QFETCH(int, write);
    QFETCH(QVariant, after);
    // An invalid "before" leaves the key unset, so the read inside the scope must return the
    // fallback.
    if (before.isValid()) {
        QSettings().setValue(key, before);
    }
    const QVariant fallback(QStringLiteral("fallback"));
    // The first read happens inside the scope, so the second read must show the write made after
    // it rather than the earlier value.
    SettingsReader::ThreadScope scope;
    QCOMPARE(SettingsReader::value(key, fallback), before.isValid() ? before : fallback);
    // Every write goes through some object other than SettingsReader: a separate QSettings or an
    // Option.
    switch (Write(write)) {
    case Write::SetOne:
        QSettings().setValue(kKey, QStringLiteral("one"));
        break;
    case Write::SetAndSync: {
        // A named object, so that sync runs on the same instance that made the write.
        QSettings settings;
        settings.setValue(kKey, QStringLiteral("two"));
        settings.sync();
        break;
    }
    case Write::Remove:
        QSettings().remove(kKey);
        break;
    case Write::Clear:
        QSettings().clear();
        break;
    case Write::OptionOn:
        Option::forKey(QStringLiteral("lyrics"))->setValue(true);
        break;
    case Write::ResetOptions:
        Option::resetAll();
        break;
    }
    QCOMPARE(SettingsReader::value(key, fallback), after.isValid() ? after : fallback);
    // Cross-checks against a fresh QSettings, so the two also agree in the rows where the expected
    // value is the fallback.
    QCOMPARE(SettingsReader::value(key, fallback), QSettings().value(key, fallback));
}

namespace {

// Runs each step on a thread of its own and waits for it; the steps and what
// they leave are handed over under the lock, which the thread checker sees.
class StepThread
{
public:
    // m_thread is declared last, so the mutex, condition variable, step and quit flag all exist
    // before loop() starts on the new thread.
    StepThread() : m_thread([this] { loop(); }) {}
    // Sets the flag under the lock and joins; because run has already waited out its step, nothing
    // is pending at this point.
    ~StepThread()
    {
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Blocks until the worker has run the step, so the reference captures in the callers' lambdas
    // stay valid; only one step is handed over at a time.
    void run(std::function<void()> step)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_step = std::move(step);
        m_changed.notify_all();
        // The wait releases the mutex, which lets the worker take it and run the step.
        m_changed.wait(locker, [this] { return !m_step; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        for (;;) {
            m_changed.wait(locker, [this] { return m_step || m_quit; });
            // Quits only when no step is waiting, so a step handed over before the quit flag still
            // runs.
            if (!m_step) {
                return;
            }
            // Runs with the mutex held, so the main thread cannot go on until the step is done.
            m_step();
            // Clearing m_step is the condition that run waits for.
            m_step = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_step;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace

void TestSettingsReader::seesWritesFromAnotherThread()
{
    QSettings().setValue(kKey, 1);
    QList<int> seen;
    // Held outside the lambdas so one scope spans all three steps; it is created in the first step
    // and destroyed in the last, both on the worker thread.
    std::unique_ptr<SettingsReader::ThreadScope> scope;
    {
        StepThread reader;
        reader.run([&] {
            scope = std::make_unique<SettingsReader::ThreadScope>();
            seen.append(SettingsReader::value(kKey).toInt());
        });
        // Written on the main thread while the worker's scope is still open.
        QSettings().setValue(kKey, 2);
        reader.run([&] { seen.append(SettingsReader::value(kKey).toInt()); });
        Option::forKey(QStringLiteral("genre"))->setValue(false);
        reader.run([&] {
            seen.append(Option::forKey(QStringLiteral("genre"))->value() ? 1 : 0);
            scope.reset();
        });
    }
    // 1 from before the write, 2 after it, and 0 for the genre option set to false.
    QCOMPARE(seen, (QList<int>{1, 2, 0}));
}

void TestSettingsReader::scopesNest()
{
    QSettings().setValue(kKey, 1);
    {
        SettingsReader::ThreadScope outer;
        {
            SettingsReader::ThreadScope inner;
            QSettings().setValue(kKey, 2);
            // A write made inside the inner scope must be visible there.
            QCOMPARE(SettingsReader::value(kKey).toInt(), 2);
        }
        QSettings().setValue(kKey, 3);
        // After the inner scope ends, the outer one is still open and must still read fresh.
        QCOMPARE(SettingsReader::value(kKey).toInt(), 3);
    }
    QSettings().setValue(kKey, 4);
    // With both scopes gone, the plain read path must see the write too.
    QCOMPARE(SettingsReader::value(kKey).toInt(), 4);
}

void TestSettingsReader::outsideScopeReadsFresh()
{
    // init cleared the key, so the default 7 comes back.
    QCOMPARE(SettingsReader::value(kKey, 7).toInt(), 7);
    QSettings().setValue(kKey, 8);
    QCOMPARE(SettingsReader::value(kKey, 7).toInt(), 8);
}

QTEST_GUILESS_MAIN(TestSettingsReader)

#include "tst_settingsreader.moc"
