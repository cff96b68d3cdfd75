#include "model/album.h"
#include "model/fix.h"
#include "model/formats/coverart.h"
#include "model/formats/genericformat.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"

#include "audiofixtures.h"
#include "filebytes.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Longer than the old texts and outside Latin-1: tags grow and change encoding.
const QString kNewTitle = QStringLiteral("A New and Longer Title \u2013 \u00fcber \u2713");
const QString kNewAlbum = QStringLiteral("A New Album (Deluxe Edition) \u2713");

QString python()
{
    return QStringLiteral(CORVALEN_MUTAGEN_PYTHON);
}

QString corpusScript()
{
    return QStringLiteral(CORVALEN_TAGCORPUS);
}

// Limits far above what the tools take on a quiet machine (a second for a
// dump, under a minute for the corpus), so that a loaded one holds them.
constexpr int kToolLimit = 300000;
constexpr int kCorpusLimit = 1800000;

// Runs a tool; its standard output, or a null text when it failed.
QString run(const QString &program, const QStringList &arguments, QString *error = nullptr,
            int limit = kToolLimit)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(limit) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error) {
            *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     QString::fromUtf8(process.readAllStandardError());
        }
        return QString();
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    return out.isNull() ? QStringLiteral("") : out;
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The decoded audio by ffmpeg.
QString decodedMd5(const QString &path)
{
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")})
        .trimmed();
}

// The bytes in front of an APE tag at the end (the whole file without one):
// the audio of a file whose trailing tags ffmpeg decodes as audio or cannot
// get past (an APE tag followed by an ID3v1 tag), or that ffmpeg cannot
// decode at all.
QString bytesBeforeApeTag(const QString &path)
{
    const QByteArray bytes = fileBytes(path);
    const int tag = bytes.indexOf("APETAGEX");
    return md5Hex(tag < 0 ? bytes : bytes.left(tag));
}

// Everything but the title and album, as mutagen and the script's own
// chunk walk see it.
QJsonObject rest(const QString &path, QString *error)
{
    const QString out = run(python(), {corpusScript(), QStringLiteral("rest"), path}, error);
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// The corpus is made once per build into the build folder, and again when
// its maker or the APE audio it reuses changes; test processes share it
// under a lock. Its names, one a line, or an empty list on failure.
QStringList ensureCorpus(const QString &dir, QString *error)
{
    const QString ape = AudioFixtures::path(QStringLiteral("ape"));
    QCryptographicHash recipe(QCryptographicHash::Sha1);
    recipe.addData(fileBytes(corpusScript()));
    recipe.addData(fileBytes(ape));
    const QByteArray stamp = recipe.result().toHex();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    QLockFile lock(dir + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(kCorpusLimit)) {
        *error = QStringLiteral("cannot lock %1.lock").arg(dir);
        return {};
    }
    const QString namesFile = QStringLiteral("/names.txt");
    if (fileBytes(dir + QStringLiteral("/.made")) == stamp) {
        return QString::fromUtf8(fileBytes(dir + namesFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Made beside the folder and swapped in, so that a half-made corpus
    // never looks finished.
    const QString work = dir + QStringLiteral(".work");
    QDir(work).removeRecursively();
    if (!QDir().mkpath(work)) {
        *error = QStringLiteral("cannot create %1").arg(work);
        return {};
    }
    const QString made =
        run(python(), {corpusScript(), QStringLiteral("make"), work, ape}, error, kCorpusLimit);
    if (made.isNull()) {
        return {};
    }
    QFile names(work + namesFile);
    QFile stampFile(work + QStringLiteral("/.made"));
    if (!names.open(QIODevice::WriteOnly) || names.write(made.toUtf8()) < 0 || !names.flush() ||
        !stampFile.open(QIODevice::WriteOnly) || stampFile.write(stamp) != stamp.size() ||
        !stampFile.flush()) {
        *error = QStringLiteral("cannot write into %1").arg(work);
        return {};
    }
    QDir(dir).removeRecursively();
    if (!QDir().rename(work, dir)) {
        *error = QStringLiteral("cannot move %1 to %2").arg(work, dir);
        return {};
    }
    return made.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Every difference of two dumps, entry by entry for the lists of entries.
QStringList differences(const QJsonValue &before, const QJsonValue &after, const QString &where)
{
    if (before == after) {
        return {};
    }
    if (before.isObject() && after.isObject()) {
        QStringList keys = before.toObject().keys() + after.toObject().keys();
        keys.removeDuplicates();
        QStringList result;
        for (const QString &key : keys) {
            result += differences(before.toObject().value(key), after.toObject().value(key),
                                  where.isEmpty() ? key : where + QLatin1Char('/') + key);
        }
        return result;
    }
    if (before.isArray() && after.isArray() && !where.startsWith(QLatin1String("soft"))) {
        QStringList lost;
        QStringList gained;
        const QJsonArray a = before.toArray();
        const QJsonArray b = after.toArray();
        for (const QJsonValue &entry : a) {
            if (!b.contains(entry)) {
                lost << compact(entry);
            }
        }
        for (const QJsonValue &entry : b) {
            if (!a.contains(entry)) {
                gained << compact(entry);
            }
        }
        QStringList result;
        for (const QString &entry : lost) {
            result << where + QStringLiteral(" lost ") + entry;
        }
        for (const QString &entry : gained) {
            result << where + QStringLiteral(" gained ") + entry;
        }
        if (result.isEmpty()) {
            result << where + QStringLiteral(" reordered");
        }
        return result;
    }
    return {where + QStringLiteral(": ") + compact(before) + QStringLiteral(" -> ") + compact(after)};
}

} // namespace

// Every file of a corpus made by the standard encoders and tagged richly with
// mutagen, written with a fix that changes its title and album: an
// independent reader finds every other entry, the audio and the layout as
// they were, and a second write changes not a byte. Files whose write would
// damage them (an Ogg file with two streams, a damaged APE tag) are refused
// and keep every byte.
class TestTagCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleAndAlbumChangeNothingElse_data();
    void titleAndAlbumChangeNothingElse();

private:
    QString m_source;
    QJsonObject m_facts;
    QStringList m_names;
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestTagCorpus::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    if (run(python(), {QStringLiteral("-c"), QStringLiteral("import mutagen")}).isNull()) {
        QSKIP("python3-mutagen is not installed");
    }
    // Files of one's own (a copy of a real collection, say) in place of the corpus.
    const QString own = qEnvironmentVariable("CORVALEN_TAGCORPUS_FILES");
    if (!own.isEmpty()) {
        m_source = own;
        m_names = QDir(own).entryList(QDir::Files, QDir::Name);
        return;
    }
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
    m_source = QStringLiteral(CORVALEN_TAGCORPUS_DIR);
    QString error;
    m_names = ensureCorpus(m_source, &error);
    QVERIFY2(!m_names.isEmpty(), qPrintable(error));
    QVERIFY(m_names.size() > 40);
    // What the maker found in each file before any write.
    m_facts =
        QJsonDocument::fromJson(fileBytes(QDir(m_source).filePath(QStringLiteral("facts.json")))).object();
}

void TestTagCorpus::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    Option::resetAll();
    Option::forKey(QStringLiteral("clearComments"))->setValue(false);
}

void TestTagCorpus::cleanup()
{
    Album::deleteAll();
    m_work.reset();
}

void TestTagCorpus::titleAndAlbumChangeNothingElse_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : qAsConst(m_names)) {
        QTest::newRow(qPrintable(name)) << name;
    }
}

void TestTagCorpus::titleAndAlbumChangeNothingElse()
{
    QFETCH(QString, name);
    const QString path = m_work->filePath(name);
    QVERIFY(QFile::copy(QDir(m_source).filePath(name), path));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QJsonObject facts = m_facts.value(name).toObject();
    const QString refused = facts.value(QStringLiteral("refused")).toString();
    if (!refused.isEmpty()) {
        // Written, the file would be damaged or lose what TagLib cannot read.
        const QByteArray bytes = fileBytes(path);
        Track track;
        track.setTags(GenericFormat().read(path));
        QVERIFY(track.tags());
        auto *fix = new Fix(&track);
        fix->setTitle(kNewTitle);
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("Taglib cannot read the whole tag of %1: %2").arg(path, refused)));
        QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Failed);
        QVERIFY(fileBytes(path) == bytes);
        return;
    }
    QString error;
    const bool known = facts.contains(QStringLiteral("rest"));
    const QJsonObject before = known ? facts.value(QStringLiteral("rest")).toObject() : rest(path, &error);
    QVERIFY2(!before.isEmpty(), qPrintable(error));
    const QString decoded = known ? facts.value(QStringLiteral("decoded")).toString() : decodedMd5(path);
    const QString beforeApeTag =
        known ? facts.value(QStringLiteral("beforeApe")).toString() : bytesBeforeApeTag(path);
    QVERIFY(!decoded.isEmpty() || !beforeApeTag.isEmpty());

    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    auto *fix = new Fix(&track);
    fix->setTitle(kNewTitle);
    // The album of the fix: its title, and the flag of the file, so that the
    // proposal keeps it; the disk a fix proposes by default is 1.
    Album *album = Album::create(QStringLiteral("corpus-") + name);
    album->setTitle(kNewAlbum);
    if (track.tags()->compilation()) {
        album->setSecondaryTypes({QStringLiteral("Compilation")});
    }
    fix->setAlbum(album);
    fix->setDiskNumber(track.tags()->diskNumber());
    for (const TagChange *change : fix->tagChanges()) {
        const QString property = change->definition()->name();
        QVERIFY2(change->isChanged() ==
                     (property == QLatin1String("title") || property == QLatin1String("albumString")),
                 qPrintable(property));
    }
    const QByteArray coverBefore = embeddedPictureData(path);
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);

    // Our own reader finds the change and every other value as it was.
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QVERIFY(read);
    QCOMPARE(read->title(), kNewTitle);
    QCOMPARE(read->albumString(), kNewAlbum);
    QStringList faults;
    for (const TagChange *change : fix->tagChanges()) {
        const QByteArray property = change->definition()->name().toLatin1();
        if (property != "title" && property != "albumString" && property != "coverArt" &&
            read->property(property.constData()) != track.tags()->property(property.constData())) {
            faults << QStringLiteral("our reader's %1 was %2, is %3")
                          .arg(QString::fromLatin1(property),
                               track.tags()->property(property.constData()).toString(),
                               read->property(property.constData()).toString());
        }
    }
    if (embeddedPictureData(path) != coverBefore) {
        faults << QStringLiteral("our reader's cover changed");
    }
    const QJsonObject after = rest(path, &error);
    QVERIFY2(!after.isEmpty(), qPrintable(error));
    const QString soft = QStringLiteral("soft");
    faults += differences(before, after, QString()).filter(QRegularExpression(QStringLiteral("^(?!soft/)")));
    const QStringList softChanges = differences(before.value(soft), after.value(soft), soft);
    if (!softChanges.isEmpty()) {
        qInfo().noquote() << name << "changed, losing nothing:" << softChanges.join(QStringLiteral("; "));
    }
    if ((decoded.isEmpty() || decodedMd5(path) != decoded) &&
        (beforeApeTag.isEmpty() || bytesBeforeApeTag(path) != beforeApeTag)) {
        faults << QStringLiteral("the audio changed");
    }
    const QByteArray once = fileBytes(path);
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
    if (fileBytes(path) != once) {
        faults << QStringLiteral("the second write changed the file");
    }
    // A folder to keep the written files of failing rows in, to look at them.
    const QString keep = qEnvironmentVariable("CORVALEN_TAGCORPUS_KEEP");
    if (!faults.isEmpty() && !keep.isEmpty()) {
        QFile::remove(QDir(keep).filePath(name));
        QFile::copy(path, QDir(keep).filePath(name));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestTagCorpus)
#include "tst_tagcorpus.moc"
