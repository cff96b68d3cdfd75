/*
 * Tests TagChange, which compares one tag between a track's file tags and a Fix's proposed value,
 * with an optional user override on top. makeFix builds a Track that owns a Tags object and a Fix
 * on its own new Album. Each test puts a value in the file tags, proposes one through propose,
 * then checks state(), isChanged(), value(), fileValue() and proposedValue() on
 * fix->tagChange(name). The cases cover text, int and bool tags, numbers written together with
 * their counts, the clearComments option, and cover art from real FLAC files against album cover
 * bytes under the albumart option. cleanup empties the Album, Release and Artist sets and resets
 * options after every test.
 */
#include "model/tagchange.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/release.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"

#include "picturefixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Registers the enum so it can be used as a QTest data column type.
Q_DECLARE_METATYPE(TagChangeState)

namespace {

// The album-level values of a fix live on its album; the rest on the fix.
void propose(Fix *fix, const QString &name, const QVariant &value)
{
    Album *album = fix->album();
    if (name == QLatin1String("albumString")) {
        album->setTitle(value.toString());
    } else if (name == QLatin1String("year")) {
        album->setYear(value.toInt());
    } else if (name == QLatin1String("genre")) {
        // Split on spaces with empty parts dropped, so "Rock Pop" becomes two genres; the change
        // for "genre" then reads "Rock Pop" back.
        album->setGenres(value.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts));
    } else if (name == QLatin1String("compilation")) {
        // True becomes the single secondary type "Compilation"; false becomes an empty list.
        album->setSecondaryTypes(value.toBool() ? QStringList{QStringLiteral("Compilation")} : QStringList());
    } else if (name == QLatin1String("trackCount") || name == QLatin1String("diskCount")) {
        // Counts are not set on the album directly but carried by a Release; the count not being
        // proposed is left at 0, and the id differs per name.
        auto *release = new Release;
        release->setId(QStringLiteral("release-") + name);
        release->setTrackCount(name == QLatin1String("trackCount") ? value.toInt() : 0);
        release->setDiskCount(name == QLatin1String("diskCount") ? value.toInt() : 0);
        // The pointer intern returns is the one added to the album, and chooseRelease then picks
        // the release the counts are read from.
        release = Release::intern(release);
        album->addRelease(release);
        album->chooseRelease();
    } else if (name == QLatin1String("artistString")) {
        fix->setArtists({Artist::forName(value.toString())});
    } else {
        // Any other name must be a declared property of Fix; setProperty returns false for an
        // unknown name, which fails the row.
        QVERIFY(fix->setProperty(name.toLatin1().constData(), value));
    }
}

} // namespace

class TestTagChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void states_data();
    void states();
    void overrideResetsState();
    void stateIsKept();
    void numberWrittenWithItsCount_data();
    void numberWrittenWithItsCount();
    void clearComments_data();
    void clearComments();
    void cover_data();
    void cover();
    void coverValues();

private:
    // A track with its own tags and one fix on a fresh album.
    Fix *makeFix(const QString &path = QString());

    // Holds the FLAC fixtures for the whole test object and is removed along with it.
    QTemporaryDir m_dir;
    // Holds m_red as its embedded picture.
    QString m_redFile;
    // Built with no picture at all.
    QString m_plainFile;
    QByteArray m_red;
    QByteArray m_blue;
    // Owns every Track; the Tags and Fix objects created with new are handed to a track.
    std::vector<std::unique_ptr<Track>> m_tracks;
    // Numbers albums so that each gets a different id and title.
    int m_albums = 0;
};

void TestTagChange::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_red = PictureFixture::pngBytes(Qt::red);
    m_blue = PictureFixture::pngBytes(Qt::blue);
    m_redFile = m_dir.filePath(QStringLiteral("red.flac"));
    m_plainFile = m_dir.filePath(QStringLiteral("plain.flac"));
    QVERIFY(PictureFixture::makeFlac(m_redFile, m_red));
    QVERIFY(PictureFixture::makeFlac(m_plainFile));
}

void TestTagChange::cleanup()
{
    m_tracks.clear();
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
    // Keeps the clearComments and albumart values set in one row from reaching the next.
    Option::resetAll();
}

Fix *TestTagChange::makeFix(const QString &path)
{
    // An empty path means no file on disk; only the cover tests pass a real FLAC path.
    auto *tags = new Tags;
    tags->setPath(path);
    m_tracks.push_back(std::make_unique<Track>());
    Track *track = m_tracks.back().get();
    track->setTags(tags);
    auto *fix = new Fix(track);
    // Distinct titles, so that no row finds the cover file of another.
    Album *album = Album::create(QStringLiteral("album-%1").arg(++m_albums));
    album->setTitle(QStringLiteral("Album %1").arg(m_albums));
    fix->setAlbum(album);
    track->addFix(fix);
    return fix;
}

void TestTagChange::states_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("file");
    // An invalid QVariant here means nothing is proposed, so propose is skipped for that row.
    QTest::addColumn<QVariant>("proposal"); // invalid: nothing proposed
    QTest::addColumn<QVariant>("override"); // invalid: none
    QTest::addColumn<TagChangeState>("state");
    QTest::addColumn<QVariant>("value");

    // An invalid QVariant, used for "nothing proposed" and "no override".
    const QVariant none;
    const auto text = [](const char *s) { return QVariant(QString::fromUtf8(s)); };
    using S = TagChangeState;

    // A difference only in letter case still counts as Modified.
    QTest::newRow("text letter case")
        << "title" << text("song") << text("Song") << none << S::Modified << text("Song");
    QTest::newRow("text equal") << "title" << text("Song") << text("Song") << none << S::Unchanged
                                << text("Song");
    // An empty file value with a proposal counts as Added rather than Modified.
    QTest::newRow("text added") << "title" << QVariant(QString()) << text("Song") << none << S::Added
                                << text("Song");
    // With nothing proposed the state is Empty and the value stays the file's.
    QTest::newRow("text empty proposal")
        << "title" << text("Song") << none << none << S::Empty << text("Song");
    QTest::newRow("text nothing") << "title" << QVariant(QString()) << none << none << S::Empty
                                  << QVariant(QString());
    QTest::newRow("album title") << "albumString" << text("Old") << text("New") << none << S::Modified
                                 << text("New");
    QTest::newRow("artist equal") << "artistString" << text("Ann") << text("Ann") << none << S::Unchanged
                                  << text("Ann");
    QTest::newRow("genre") << "genre" << text("Rock") << text("Rock Pop") << none << S::Modified
                           << text("Rock Pop");
    QTest::newRow("int added") << "year" << QVariant(0) << QVariant(1999) << none << S::Added
                               << QVariant(1999);
    // A proposed 0 counts as nothing proposed: the state is Empty and 1999 is kept.
    QTest::newRow("int empty proposal")
        << "year" << QVariant(1999) << QVariant(0) << none << S::Empty << QVariant(1999);
    QTest::newRow("track count equal")
        << "trackCount" << QVariant(12) << QVariant(12) << none << S::Unchanged << QVariant(12);
    QTest::newRow("track count added")
        << "trackCount" << QVariant(0) << QVariant(12) << none << S::Added << QVariant(12);
    QTest::newRow("disk count") << "diskCount" << QVariant(1) << QVariant(2) << none << S::Modified
                                << QVariant(2);
    // Nothing is proposed, yet the row expects Unchanged rather than Empty with the file's 1.
    QTest::newRow("disk number default")
        << "diskNumber" << QVariant(1) << none << none << S::Unchanged << QVariant(1);
    QTest::newRow("bool equal") << "compilation" << QVariant(false) << QVariant(false) << none << S::Unchanged
                                << QVariant(false);
    QTest::newRow("bool") << "compilation" << QVariant(false) << QVariant(true) << none << S::Modified
                          << QVariant(true);
    QTest::newRow("override as proposal")
        << "title" << text("A") << text("B") << text("B") << S::Modified << text("B");
    // An empty text override makes the state Modified but leaves the value as the file's "A".
    QTest::newRow("empty text override")
        << "title" << text("A") << text("B") << text("") << S::Modified << text("A");
    QTest::newRow("int override") << "year" << QVariant(1999) << QVariant(1999) << QVariant(2000)
                                  << S::Modified << QVariant(2000);
    // A zero override likewise gives Modified while the value stays the file's 4.
    QTest::newRow("zero override") << "trackNumber" << QVariant(4) << QVariant(5) << QVariant(0)
                                   << S::Modified << QVariant(4);
    // Overriding an unchanged false with true makes it Modified.
    QTest::newRow("bool override") << "compilation" << QVariant(false) << QVariant(false) << QVariant(true)
                                   << S::Modified << QVariant(true);
}

void TestTagChange::states()
{
    QFETCH(QString, name);
    QFETCH(QVariant, file);
    QFETCH(QVariant, proposal);
    QFETCH(QVariant, override);
    QFETCH(TagChangeState, state);
    QFETCH(QVariant, value);

    Fix *fix = makeFix();
    // The file side of the comparison is set by property name on the track's Tags.
    QVERIFY(fix->track()->tags()->setProperty(name.toLatin1().constData(), file));
    if (proposal.isValid()) {
        propose(fix, name, proposal);
    }
    TagChange *change = fix->tagChange(name);
    QVERIFY(change);
    QCOMPARE(change->definition()->name(), name);
    QCOMPARE(change->fix(), fix);
    QCOMPARE(change->fileValue(), file);
    // The override is set before state() is read, so the expected state includes it.
    if (override.isValid()) {
        change->setOverride(override);
        QVERIFY(change->hasOverride());
    }
    QCOMPARE(change->state(), state);
    // Only Modified and Added count as changed, so Empty and Unchanged rows give false.
    QCOMPARE(change->isChanged(), state == TagChangeState::Modified || state == TagChangeState::Added);
    QCOMPARE(change->value(), value);
}

void TestTagChange::numberWrittenWithItsCount_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<int>("proposedNumber");
    QTest::addColumn<int>("proposedCount");
    QTest::addColumn<bool>("numberChanged");
    // A file without a disc tag reads as disc 1 of 1.
    QTest::newRow("disc count of a file without disc tag") << "diskNumber"
                                                           << "diskCount" << 1 << 1 << 1 << 2 << true;
    QTest::newRow("disc count as stored") << "diskNumber"
                                          << "diskCount" << 1 << 2 << 1 << 2 << false;
    // The number 3 is the same in file and proposal, but the count goes from 0 to 12, so the
    // number is written too.
    QTest::newRow("track count added") << "trackNumber"
                                       << "trackCount" << 3 << 0 << 3 << 12 << true;
    // Both values are as stored, so the number is not written.
    QTest::newRow("track count as stored") << "trackNumber"
                                           << "trackCount" << 3 << 12 << 3 << 12 << false;
    QTest::newRow("track number changed") << "trackNumber"
                                          << "trackCount" << 3 << 12 << 4 << 12 << true;
}

void TestTagChange::numberWrittenWithItsCount()
{
    QFETCH(QString, number);
    QFETCH(QString, count);
    QFETCH(int, fileNumber);
    QFETCH(int, fileCount);
    QFETCH(int, proposedNumber);
    QFETCH(int, proposedCount);
    QFETCH(bool, numberChanged);

    Fix *fix = makeFix();
    Tags *file = fix->track()->tags();
    QVERIFY(file->setProperty(number.toLatin1().constData(), fileNumber));
    QVERIFY(file->setProperty(count.toLatin1().constData(), fileCount));
    // The number is set on the fix directly, while the count arrives through a Release via
    // propose.
    QVERIFY(fix->setProperty(number.toLatin1().constData(), proposedNumber));
    propose(fix, count, proposedCount);
    // A count is changed exactly when the proposed count differs from the file's.
    QCOMPARE(fix->tagChange(count)->isChanged(), proposedCount != fileCount);
    QCOMPARE(fix->tagChange(number)->isChanged(), numberChanged);
    QCOMPARE(fix->tagChange(number)->value().toInt(), proposedNumber);

    // A count the user overrides is written, and its number with it.
    if (!numberChanged) {
        // For example, 12 overridden to 13 forces the number to be written as well.
        fix->tagChange(count)->setOverride(proposedCount + 1);
        QVERIFY(fix->tagChange(number)->isChanged());
        // Clearing the override puts the number back to unchanged.
        fix->tagChange(count)->clearOverride();
        QVERIFY(!fix->tagChange(number)->isChanged());
    }
}

void TestTagChange::overrideResetsState()
{
    Fix *fix = makeFix();
    fix->track()->tags()->setTitle(QStringLiteral("Song"));
    fix->setTitle(QStringLiteral("Song"));
    TagChange *change = fix->tagChange(QStringLiteral("title"));
    QCOMPARE(change->state(), TagChangeState::Unchanged);
    QVERIFY(!change->hasOverride());

    change->setOverride(QStringLiteral("Mine"));
    QCOMPARE(change->state(), TagChangeState::Modified);
    QCOMPARE(change->value(), QVariant(QStringLiteral("Mine")));
    // The override replaces value() but leaves proposedValue() as the fix's "Song".
    QCOMPARE(change->proposedValue(), QVariant(QStringLiteral("Song")));

    change->clearOverride();
    QVERIFY(!change->hasOverride());
    QCOMPARE(change->state(), TagChangeState::Unchanged);
    QCOMPARE(change->value(), QVariant(QStringLiteral("Song")));
}

void TestTagChange::stateIsKept()
{
    Fix *fix = makeFix();
    // The file holds the album's own title "Album N", so the change starts out Unchanged.
    fix->track()->tags()->setAlbumString(fix->album()->title());
    TagChange *change = fix->tagChange(QStringLiteral("albumString"));
    QCOMPARE(change->state(), TagChangeState::Unchanged);

    // The proposal is live, the state is not recomputed until the override changes.
    fix->album()->setTitle(QStringLiteral("Renamed"));
    QCOMPARE(change->proposedValue(), QVariant(QStringLiteral("Renamed")));
    QCOMPARE(change->state(), TagChangeState::Unchanged);
    // Clearing the override, even when none was set, recomputes the state against the new title.
    change->clearOverride();
    QCOMPARE(change->state(), TagChangeState::Modified);
}

void TestTagChange::clearComments_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("override");
    QTest::addColumn<TagChangeState>("state");
    QTest::addColumn<QString>("value");

    // With the option on, a file comment becomes Modified with an empty value.
    QTest::newRow("on, a comment") << true << "A comment" << QString() << TagChangeState::Modified << "";
    QTest::newRow("on, no comment") << true << QString() << QString() << TagChangeState::Empty << QString();
    QTest::newRow("on, user's comment") << true << "A comment"
                                        << "Mine" << TagChangeState::Modified << "Mine";
    // With the option off, a file comment is neither proposed nor cleared, so the state is Empty.
    QTest::newRow("off, a comment") << false << "A comment" << QString() << TagChangeState::Empty
                                    << "A comment";
    QTest::newRow("off, no comment") << false << QString() << QString() << TagChangeState::Empty << QString();
}

void TestTagChange::clearComments()
{
    QFETCH(bool, option);
    QFETCH(QString, file);
    QFETCH(QString, override);
    QFETCH(TagChangeState, state);
    QFETCH(QString, value);

    // Set before the Fix is built, because the fix's starting comment depends on it; this fix gets
    // no album.
    Option::forKey(QStringLiteral("clearComments"))->setValue(option);
    auto *tags = new Tags;
    tags->setComment(file);
    m_tracks.push_back(std::make_unique<Track>());
    Track *track = m_tracks.back().get();
    track->setTags(tags);
    auto *fix = new Fix(track);

    // The new fix starts with an empty, not a null, comment when it clears one.
    const bool clears = option && !file.isEmpty();
    QCOMPARE(fix->comment().isNull(), !clears);
    QVERIFY(fix->comment().isEmpty());

    TagChange *change = fix->tagChange(QStringLiteral("comment"));
    QCOMPARE(change->clearsFileValue(), clears);
    // A null override column means no override at all.
    if (!override.isNull()) {
        change->setOverride(override);
    }
    QCOMPARE(change->state(), state);
    QCOMPARE(change->isChanged(), state == TagChangeState::Modified);
    QCOMPARE(change->value().toString(), value);
    // A change that clears writes an empty text.
    if (clears && override.isNull()) {
        QVERIFY(change->value().isValid());
        QVERIFY(change->value().toString().isEmpty());
    }
}

void TestTagChange::cover_data()
{
    QTest::addColumn<QString>("file");  // "red", "plain" or "gone"
    QTest::addColumn<QString>("album"); // "red", "blue", "broken" or none
    QTest::addColumn<bool>("albumart");
    QTest::addColumn<TagChangeState>("state");

    QTest::newRow("same bytes") << "red"
                                << "red" << true << TagChangeState::Unchanged;
    QTest::newRow("other picture") << "red"
                                   << "blue" << true << TagChangeState::Modified;
    QTest::newRow("file has none") << "plain"
                                   << "blue" << true << TagChangeState::Added;
    QTest::newRow("file is gone") << "gone"
                                  << "blue" << true << TagChangeState::Added;
    // The else branch in cover deletes any cover file, so the album has no picture.
    QTest::newRow("no album cover") << "red" << QString() << true << TagChangeState::Empty;
    QTest::newRow("nothing") << "plain" << QString() << true << TagChangeState::Empty;
    QTest::newRow("option off") << "red"
                                << "blue" << false << TagChangeState::Empty;
    // Bytes that are not a picture leave nothing to propose, so the state is Empty.
    QTest::newRow("broken album cover") << "red"
                                        << "broken" << true << TagChangeState::Empty;
}

void TestTagChange::cover()
{
    QFETCH(QString, file);
    QFETCH(QString, album);
    QFETCH(bool, albumart);
    QFETCH(TagChangeState, state);

    // "gone" names a path that is never created.
    const QString path = file == QLatin1String("red")     ? m_redFile
                         : file == QLatin1String("plain") ? m_plainFile
                                                          : m_dir.filePath(QStringLiteral("gone.flac"));
    Fix *fix = makeFix(path);
    if (!album.isEmpty()) {
        fix->album()->setCoverArtData(album == QLatin1String("red")    ? m_red
                                      : album == QLatin1String("blue") ? m_blue
                                                                       : QByteArray("no picture here"));
    } else {
        // Removes any cover file at the album's path; the distinct titles from makeFix mean this
        // affects only this row's album.
        QFile::remove(fix->album()->coverArtPath());
    }
    // Set after the fix is built; the expected state reflects the option when tagChange is read.
    Option::forKey(QStringLiteral("albumart"))->setValue(albumart);

    TagChange *change = fix->tagChange(QStringLiteral("coverArt"));
    // The cover tag must be defined as an image type.
    QCOMPARE(change->definition()->type(), TagTypeCode::Image);
    QCOMPARE(change->state(), state);
}

void TestTagChange::coverValues()
{
    // The file has a red picture and the album a blue one, so the proposal differs.
    Fix *fix = makeFix(m_redFile);
    fix->album()->setCoverArtData(m_blue);
    TagChange *change = fix->tagChange(QStringLiteral("coverArt"));

    // Decoded on demand, for showing.
    const QImage fileImage = change->fileValue().value<QImage>();
    QVERIFY(!fileImage.isNull());
    QCOMPARE(fileImage.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(change->proposedValue().value<QImage>().pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(change->value().value<QImage>().pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(change->state(), TagChangeState::Modified);

    // Without a cover of the album's own, the file's picture is what stays.
    Fix *bare = makeFix(m_redFile);
    // Leaves the bare album without a cover of its own.
    QFile::remove(bare->album()->coverArtPath());
    TagChange *kept = bare->tagChange(QStringLiteral("coverArt"));
    // The file keeps its red picture, so value() still decodes to red while the state is Empty.
    QCOMPARE(kept->state(), TagChangeState::Empty);
    QCOMPARE(kept->value().value<QImage>().pixelColor(0, 0), QColor(Qt::red));
}

QTEST_GUILESS_MAIN(TestTagChange)
#include "tst_tagchange.moc"
