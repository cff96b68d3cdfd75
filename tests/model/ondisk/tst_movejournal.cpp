/*
 * Checks how MoveJournal::recoverInterruptedMoves treats move journals it must not trust or cannot
 * read, and names that only look like its own. init gives each test a fresh temporary folder
 * holding removed, which recovery scans, and victim, which lies outside the scan; cleanup deletes
 * it. journalFor builds journals as a header line, the record and an optional copy-identity line,
 * while olderJournalFor builds the bare record. Each test checks the files and folder entries
 * afterwards, the returned notes, and the warnings gathered through the pointer.
 */
#include "model/ondisk/movejournal.h"

#include "model/fileidentity.h"

#include "filebytes.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The journal's name is the copy's name plus .journal. damagedJournalNamed expects the shared
// suffix to reappear in the name of the kept copy.
const QString kJournalName = QStringLiteral(".corvalen-move-k3y9q0w1e2r4.journal");
const QString kCopyName = QStringLiteral(".corvalen-move-k3y9q0w1e2r4");

// Every value is written as a decimal string, so 64-bit device, inode and time values stay exact
// instead of passing through a JSON double.
QJsonObject identityRecord(const FileIdentity &identity)
{
    return {{QStringLiteral("device"), QString::number(identity.device)},
            {QStringLiteral("inode"), QString::number(identity.inode)},
            {QStringLiteral("size"), QString::number(identity.size)},
            {QStringLiteral("modified"), QString::number(identity.modifiedNs)}};
}

// A move journal as this program writes it, naming source, and (when given)
// the copy the move made.
QByteArray journalFor(const QString &source, const QString &destination, const QString &copy)
{
    QJsonObject record = identityRecord(FileIdentity::of(source));
    record.insert(QStringLiteral("source"), source);
    // The copy field is always kCopyName, whatever path the copy argument holds; that argument
    // only supplies the identity on the last line.
    record.insert(QStringLiteral("copy"), kCopyName);
    record.insert(QStringLiteral("destination"), destination);
    // A header line, then the compact record on one line.
    QByteArray content = "corvalen-move 2\n" + QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // Without a copy path the journal ends after the record.
    if (!copy.isEmpty()) {
        content +=
            QJsonDocument(identityRecord(FileIdentity::of(copy))).toJson(QJsonDocument::Compact) + '\n';
    }
    return content;
}

// The record alone, as journals were once written.
QByteArray olderJournalFor(const QString &source, const QString &destination)
{
    QJsonObject record = identityRecord(FileIdentity::of(source));
    record.insert(QStringLiteral("source"), source);
    record.insert(QStringLiteral("copy"), kCopyName);
    record.insert(QStringLiteral("destination"), destination);
    // Unlike journalFor: no header, no trailing newline and no copy line.
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

QStringList entries(const QString &folder)
{
    // Hidden and System widen the listing, so dot-named journals and links show up as well. The
    // result is sorted by name for comparisons.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestMoveJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void plantedJournalLeftAlone_data();
    void plantedJournalLeftAlone();
    void damagedJournalNamed_data();
    void damagedJournalNamed();
    void ownLookingNamesLeftAlone();

private:
    // Recreated by init for every test function and dropped by cleanup, which deletes the folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMoveJournal::init()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // removed is the folder recovery scans, and victim lies beside it, outside the scan.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("removed"))));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("victim"))));
}

void TestMoveJournal::cleanup()
{
    m_dir.reset();
}

void TestMoveJournal::plantedJournalLeftAlone_data()
{
    // How the planted journal differs from one of ours; whether it is named in a warning.
    QTest::addColumn<QString>("how");
    // older selects the header-less journal. warned says whether exactly one warning must name the
    // journal.
    QTest::addColumn<bool>("older");
    QTest::addColumn<bool>("warned");
    QTest::newRow("another user's") << "owner" << false << true;
    QTest::newRow("another user's, older form") << "owner" << true << true;
    QTest::newRow("readable by others") << "mode" << false << true;
    QTest::newRow("readable by others, older form") << "mode" << true << true;
    QTest::newRow("a link to a journal") << "link" << false << true;
    QTest::newRow("a link to a journal, older form") << "link" << true << true;
    QTest::newRow("a second name of a file") << "hardlink" << false << true;
    // Not a name this program gives a journal: a file of the user's, not even a journal.
    QTest::newRow("name not of our form") << "name" << false << false;
    QTest::newRow("name not of our form, older form") << "name" << true << false;
}

// Another user plants a move journal into a folder they can write, naming a
// file of the user and a byte copy of it: recovery must not remove that file.
void TestMoveJournal::plantedJournalLeftAlone()
{
    QFETCH(QString, how);
    QFETCH(bool, older);
    QFETCH(bool, warned);
    const QString folder = m_dir->filePath(QStringLiteral("removed"));
    const QString victim = m_dir->filePath(QStringLiteral("victim/profile.sh"));
    const QByteArray bytes = QByteArrayLiteral("export PATH=/usr/bin\n");
    // victim and destination hold the same bytes, so the destination passes as a byte copy of the
    // victim.
    QVERIFY(writeFile(victim, bytes));
    const QString destination = folder + QStringLiteral("/profile.sh");
    QVERIFY(writeFile(destination, bytes));
    const QString name =
        how == QLatin1String("name") ? QStringLiteral(".corvalen-move-notes.journal") : kJournalName;
    const QString journal = folder + QLatin1Char('/') + name;
    QByteArray content =
        older ? olderJournalFor(victim, destination) : journalFor(victim, destination, destination);
    if (how == QLatin1String("name")) {
        // The record's copy field gets the same non-form name, so nothing in the journal names a
        // copy of the generated form.
        content.replace(kCopyName.toUtf8(), QByteArrayLiteral(".corvalen-move-notes"));
    }
    QString planted = journal;
    // For links, the content lives in victim, and the scanned folder gets only a link or a second
    // name pointing to it.
    if (how == QLatin1String("link") || how == QLatin1String("hardlink")) {
        planted = m_dir->filePath(QStringLiteral("victim/") + name);
    }
    QVERIFY(writeFile(planted, content));
    // Owner-only, like a journal of ours, so each row differs from ours in one way: owner, mode,
    // link or name.
    QVERIFY(QFile::setPermissions(planted, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (how == QLatin1String("owner")) {
        // The journal now belongs to another owner id.
        QCOMPARE(::chown(QFile::encodeName(journal).constData(), 65534, 65534), 0);
    } else if (how == QLatin1String("mode")) {
        QCOMPARE(::chmod(QFile::encodeName(journal).constData(), 0644), 0);
    } else if (how == QLatin1String("link")) {
        QVERIFY(QFile::link(planted, journal));
    } else if (how == QLatin1String("hardlink")) {
        QCOMPARE(::link(QFile::encodeName(planted).constData(), QFile::encodeName(journal).constData()), 0);
    }
    const QStringList before = entries(folder);

    QStringList warnings;
    const QStringList notes = MoveJournal::recoverInterruptedMoves(folder, &warnings);

    // Nothing is removed or moved: both files keep their bytes, and the scanned folder lists the
    // same entries as before.
    QCOMPARE(fileBytes(victim), bytes);
    QCOMPARE(fileBytes(destination), bytes);
    QCOMPARE(entries(folder), before);
    QVERIFY2(notes.isEmpty(), qPrintable(notes.join(QLatin1Char('\n'))));
    if (warned) {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(journal), qPrintable(warnings.first()));
    } else {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
}

void TestMoveJournal::damagedJournalNamed_data()
{
    // cut drops the last 30 bytes, flipped alters one byte, older is the header-less form, and
    // empty has no bytes at all.
    QTest::addColumn<QString>("how");
    QTest::newRow("cut short") << "cut";
    QTest::newRow("a changed byte") << "flipped";
    QTest::newRow("older form") << "older";
    QTest::newRow("empty") << "empty";
}

// A journal of ours that cannot be read is kept and named; the copy it began
// gets a name that says what it is, and the source stays.
void TestMoveJournal::damagedJournalNamed()
{
    QFETCH(QString, how);
    const QString folder = m_dir->filePath(QStringLiteral("removed"));
    const QString source = m_dir->filePath(QStringLiteral("victim/song.mp3"));
    // A 5000-byte source, with a partial copy of its first 3000 bytes in the scanned folder.
    const QByteArray bytes(5000, 's');
    QVERIFY(writeFile(source, bytes));
    const QString destination = folder + QStringLiteral("/song.mp3");
    const QString journal = folder + QLatin1Char('/') + kJournalName;
    const QString copy = folder + QLatin1Char('/') + kCopyName;
    QVERIFY(writeFile(copy, bytes.left(3000)));
    // With no copy path, this journal has no copy-identity line.
    QByteArray content = journalFor(source, destination, QString());
    if (how == QLatin1String("cut")) {
        content.chop(30);
    } else if (how == QLatin1String("flipped")) {
        // indexOf finds the key source, and the byte two past its start becomes X, turning the key
        // into soXrce.
        content[content.indexOf("source") + 2] = 'X';
    } else if (how == QLatin1String("older")) {
        content = olderJournalFor(source, destination);
    } else {
        content.clear();
    }
    QVERIFY(writeFile(journal, content));
    QVERIFY(QFile::setPermissions(journal, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QStringList warnings;
    const QStringList notes = MoveJournal::recoverInterruptedMoves(folder, &warnings);

    // The source and the journal keep their bytes; only the copy is renamed.
    QCOMPARE(fileBytes(source), bytes);
    QCOMPARE(fileBytes(journal), content);
    QVERIFY(!QFileInfo::exists(copy));
    // The kept name carries the suffix shared by the journal and copy names.
    const QString kept = folder + QStringLiteral("/Unfinished copy of an interrupted move (k3y9q0w1e2r4)");
    QCOMPARE(fileBytes(kept), bytes.left(3000));
    // Afterwards the folder holds exactly the journal and the renamed copy.
    QCOMPARE(entries(folder), (QStringList{kJournalName, QFileInfo(kept).fileName()}));
    QVERIFY(notes.isEmpty());
    QCOMPARE(warnings.size(), 1);
    // The single warning names both the journal and where the copy went.
    QVERIFY2(warnings.first().contains(journal) && warnings.first().contains(kept),
             qPrintable(warnings.first()));
}

// Names of the user's that only begin like ours are never taken for a move's copy.
void TestMoveJournal::ownLookingNamesLeftAlone()
{
    const QString folder = m_dir->filePath(QStringLiteral("removed"));
    // Names with the move prefix and no journal beside them: a free suffix, a number-like one, and
    // twelve capitals, as many characters as kCopyName's suffix.
    const QStringList names{QStringLiteral(".corvalen-move-notes.txt"), QStringLiteral(".corvalen-move-2024"),
                            QStringLiteral(".corvalen-move-ABCDEFGHIJKL")};
    for (const QString &name : names) {
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, name.toUtf8()));
    }
    QStringList warnings;
    const QStringList notes = MoveJournal::recoverInterruptedMoves(folder, &warnings);
    QStringList expected = names;
    expected.sort();
    // All three stay untouched, with no note and no warning.
    QCOMPARE(entries(folder), expected);
    QVERIFY(notes.isEmpty());
    QVERIFY(warnings.isEmpty());
}

QTEST_GUILESS_MAIN(TestMoveJournal)
#include "tst_movejournal.moc"
