/*
 * Tests the Option registry: six boolean options made once in a fixed order, found by exact key,
 * and backed by QSettings. The test functions share that registry and run in the order they are
 * declared. The first one creates the options on a thread that then ends, and it resets what it
 * changes so later tests start from defaults. main also serves as a child process: given
 * --child-set, a key and a value, it sets that one option and exits. This lets
 * persistsAcrossProcesses see a write made by another process.
 */
#include "model/option.h"

#include "testenvironment.h"

#include <QtTest>

#include <atomic>
#include <cstring>

// The child mode lets a second process of this test set an option in the same
// isolated settings store.
static int runChild(int &argc, char **argv, const char *key, const char *value)
{
    // The child needs its own application object, so that QSettings uses the same store as the
    // parent.
    QCoreApplication app(argc, argv);
    Option *option = Option::forKey(QString::fromLatin1(key));
    if (!option) {
        // Exit code 2 tells the parent that the key is unknown.
        return 2;
    }
    // Only the exact text "true" sets the option to true; anything else sets false.
    option->setValue(std::strcmp(value, "true") == 0);
    return 0;
}

class TestOption : public QObject
{
    Q_OBJECT

private slots:
    // Must run first: it is the one that creates the options.
    void createdOnEndedThread();
    void defaults_data();
    void defaults();
    void forKey();
    void setValueEmits();
    void persistsAcrossProcesses();
    void resetAll();

signals:
    void request(bool value);
};

void TestOption::createdOnEndedThread()
{
    QThread thread;
    // Thread checkers do not see the order QThread::wait() gives; this atomic shows it.
    std::atomic<bool> done{false};
    QObject::connect(&thread, &QThread::started, &thread, [&thread, &done] {
        // The first call to Option::all() happens on a thread that quits right after, so the
        // options must not be left owned by that thread.
        Option::all();
        thread.quit();
        done.store(true, std::memory_order_release);
    }, Qt::DirectConnection);
    thread.start();
    QVERIFY(thread.wait(5000));
    QVERIFY(done.load(std::memory_order_acquire));

    Option *lyrics = Option::forKey(QStringLiteral("lyrics"));
    QVERIFY(lyrics);
    // The options belong to the main thread, whose event loop keeps running. Queued calls to an
    // object owned by the ended thread would never be delivered.
    QCOMPARE(lyrics->thread(), QCoreApplication::instance()->thread());

    // A queued request from the GUI side must still reach the slot.
    connect(this, &TestOption::request, lyrics, &Option::setValue, Qt::QueuedConnection);
    QSignalSpy changed(lyrics, &Option::valueChanged);
    emit request(true);
    // QTRY_COMPARE spins the event loop until the queued call has arrived.
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(lyrics->value(), true);
    disconnect(this, &TestOption::request, lyrics, &Option::setValue);
    // Reset so that the later tests see the defaults again.
    Option::resetAll();
}

void TestOption::defaults_data()
{
    // position is the index in Option::all(), which keeps this order.
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("defaultValue");
    QTest::newRow("albumart") << 0 << "albumart" << "Cover Art" << true;
    QTest::newRow("genre") << 1 << "genre" << "Genre" << true;
    QTest::newRow("incompleteAlbums") << 2 << "incompleteAlbums" << "Don't fix incomplete albums" << true;
    QTest::newRow("duplicates") << 3 << "duplicates" << "Duplicates" << false;
    QTest::newRow("lyrics") << 4 << "lyrics" << "Lyrics" << false;
    QTest::newRow("clearComments") << 5 << "clearComments" << "Clear Comments" << false;
}

void TestOption::defaults()
{
    QFETCH(int, position);
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(bool, defaultValue);
    QCOMPARE(Option::all().size(), 6);
    Option *option = Option::all().at(position);
    QCOMPARE(option->key(), key);
    QCOMPARE(option->title(), title);
    QCOMPARE(option->defaultValue(), defaultValue);
    QCOMPARE(option->value(), defaultValue);
    QCOMPARE(Option::forKey(key), option);
}

void TestOption::forKey()
{
    // Keys match exactly, including case, so albumArt and Albumart both miss.
    QVERIFY(!Option::forKey(QStringLiteral("albumArt")));
    QVERIFY(!Option::forKey(QStringLiteral("Albumart")));
    QVERIFY(!Option::forKey(QString()));
    QCOMPARE(Option::forKey(QStringLiteral("clearComments"))->description(), QStringLiteral("Clear Comment tags"));
}

void TestOption::setValueEmits()
{
    Option *genre = Option::forKey(QStringLiteral("genre"));
    QSignalSpy changed(genre, &Option::valueChanged);
    genre->setValue(true); // unchanged value still announces itself
    genre->setValue(false);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    QCOMPARE(genre->value(), false);
    // Each value is also written to the default QSettings under the option's own key.
    QCOMPARE(QSettings().value(QStringLiteral("genre")).toBool(), false);
}

void TestOption::persistsAcrossProcesses()
{
    Option *duplicates = Option::forKey(QStringLiteral("duplicates"));
    // No earlier test leaves duplicates changed, so it is still at its default, false.
    QCOMPARE(duplicates->value(), false);

    QProcess child;
    // The child is this same binary, running the child mode in main.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child-set"), QStringLiteral("duplicates"), QStringLiteral("true")});
    // Only against a child that hangs: a sanitizer build on a loaded machine starts slowly.
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitCode(), 0);

    // Every read goes to the store, so the other process's write shows at once.
    QCOMPARE(duplicates->value(), true);
    // The settings file lies under the test environment's home, the store both processes share.
    QVERIFY(QFileInfo(QSettings().fileName()).absoluteFilePath().startsWith(TestEnvironment::home()));
}

void TestOption::resetAll()
{
    for (Option *option : Option::all()) {
        // Every option is first flipped away from its default, so the reset has something to
        // change.
        option->setValue(!option->defaultValue());
    }
    QList<QSignalSpy *> spies;
    for (Option *option : Option::all()) {
        spies.append(new QSignalSpy(option, &Option::valueChanged));
    }
    // resetAll emits valueChanged once per option with its default, and it removes the key from
    // the store instead of writing the default there.
    Option::resetAll();
    for (int i = 0; i < Option::all().size(); ++i) {
        Option *option = Option::all().at(i);
        QCOMPARE(option->value(), option->defaultValue());
        QCOMPARE(spies.at(i)->count(), 1);
        QCOMPARE(spies.at(i)->at(0).at(0).toBool(), option->defaultValue());
        QVERIFY(!QSettings().contains(option->key()));
    }
    qDeleteAll(spies);
}

int main(int argc, char **argv)
{
    // Exactly four arguments beginning with --child-set select the child mode. Any other command
    // line runs the tests.
    if (argc == 4 && std::strcmp(argv[1], "--child-set") == 0) {
        return runChild(argc, argv, argv[2], argv[3]);
    }
    QCoreApplication app(argc, argv);
    TestOption test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_option.moc"
