/*
 * Checks the order of the system calls CacheFile::write makes, so that a power cut cannot leave a
 * named but incomplete entry. entryOnDiskBeforeItsName reruns writeEntryChild in a child process
 * under strace through traceTestFunction, passing the entry path in an environment variable, then
 * searches the traced calls. writeEntryChild does the real write and read-back, and skips itself
 * when that variable is unset, as in ordinary runs.
 */
#include "model/cachefile.h"

#include "syscalltrace.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

const char *const kWriteVariable = "CORVALEN_CACHEFILE_WRITE";

} // namespace

class TestCacheFile : public QObject
{
    Q_OBJECT

private slots:
    void entryOnDiskBeforeItsName();
    void writeEntryChild();
};

// An entry renamed into place before its bytes reach the disk reads, after a
// power cut, as an entry cut short: its bytes are synced first, and the folder
// after the rename.
void TestCacheFile::entryOnDiskBeforeItsName()
{
    const SyscallTrace trace =
        traceTestFunction(QStringLiteral("writeEntryChild"), QString::fromLatin1(kWriteVariable),
                          QStringLiteral("t/entry"), QStringLiteral("fsync,fdatasync,renameat"));
    if (!trace.available) {
        QSKIP("strace is not installed: the order of a write's system calls is not tested");
    }
    QVERIFY2(trace.passed, qPrintable(trace.output));
    const QString calls = trace.calls.join(QLatin1Char('\n'));
    // The write goes to a sibling named "entry" plus a dot and suffix, which is then renamed onto
    // "entry". The sync of that file must come before the rename, and an fsync of folder t must
    // come after it.
    const int rename = trace.find(QStringLiteral("^renameat\\(.*\"entry\\.[0-9a-z]+\", .*\"entry\"\\)\\s+= 0"));
    QVERIFY2(rename >= 0, qPrintable(calls));
    const int synced = trace.find(QStringLiteral("^f(data)?sync\\(\\d+</.*/t/entry\\.[0-9a-z]+>\\)\\s+= 0"));
    QVERIFY2(synced >= 0 && synced < rename, qPrintable(calls));
    QVERIFY2(trace.find(QStringLiteral("^fsync\\(\\d+</.*/t>\\)\\s+= 0"), rename + 1) > rename,
             qPrintable(calls));
}

void TestCacheFile::writeEntryChild()
{
    const QString entry = qEnvironmentVariable(kWriteVariable);
    if (entry.isEmpty()) {
        QSKIP("the traced half of entryOnDiskBeforeItsName");
    }
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY(CacheFile::write(entry, QByteArrayLiteral("corvalen-cp 2 1 2 3 4 5 4\nAQAD")));
    QByteArray bytes;
    // A read limit of 1024 bytes, well above the payload size, must return exactly the bytes just
    // written.
    QCOMPARE(int(CacheFile::read(entry, 1024, &bytes)), int(CacheFile::ReadResult::Read));
    QCOMPARE(bytes, QByteArrayLiteral("corvalen-cp 2 1 2 3 4 5 4\nAQAD"));
}

QTEST_GUILESS_MAIN(TestCacheFile)
#include "tst_cachefile.moc"
