/*
 * Runs LyricsQueue end to end against a local HTTP server that answers both the lyrics API and the
 * song pages. runQueue pushes one Fix through a fresh queue and condenses its signals into an
 * Outcome, and Song builds the Track and Fix each case needs. initTestCase points the lyricsUrl
 * setting at the server and picks each API answer by song title. init clears the warnings and
 * server log before every test, so request counts belong to one row. The checks cover the lyrics
 * set on the Fix, the local cache entry, warnings and errors, and requests sent.
 */
#include "services/lyricsqueue.h"

#include "http/chttp.h"
#include "http/localcache.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/track.h"
#include "services/lyricspage.h"
#include "services/servicehttp.h"
#include "http/http.h"

#include "collectedwarnings.h"
#include "loopbackserver.h"

#include <QtTest>

#include <QSettings>

#include <memory>

// Declaring the metatype lets LoopbackServer::Answer be a QTest column in cutPageNotKept_data.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

namespace {

// The box holds a ringtone div, a comment, bold and italic markup, a link and an empty break div.
// Several rows expect "First & bold line\nSecond line\nThird line", so everything but the lyric
// words must go.
const char *kSongPage = "<html><head><title>A:Song</title><script>var ads = 1;</script></head><body>"
                        "<div class='lyricbox'><div class='rtMatcher'><a href=\"http://ring.example/\">"
                        "Ringtone</a></div>First &amp; <b>bold</b> line<br />"
                        "<!-- The lyrics are licensed -->Second line<br/>"
                        "<i>Third</i> <a href=\"/wiki/Other\">line</a><div class='lyricsbreak'></div></div>"
                        "<div class='footer'>Footer</div></body></html>";

// Condensed result of one queue run, filled in by runQueue from the queue's signals.
struct Outcome
{
    QString kind; // "processed", "error" or "time-out"
    QString message;
    // What the queue gave the run's log beside its answer.
    QStringList warnings;
};

// The track is owned through unique_ptr. The fix is built on the track pointer and held raw.
// Artists come from Artist::forName, and cleanupTestCase releases them all at the end.
struct Song
{
    std::unique_ptr<Track> track = std::make_unique<Track>();
    Fix *fix = nullptr;

    Song(const QStringList &artists, const QString &title)
    {
        fix = new Fix(track.get());
        QList<Artist *> credited;
        for (const QString &name : artists) {
            credited.append(Artist::forName(name));
        }
        fix->setArtists(credited);
        fix->setTitle(title);
    }
};

// The outcome starts as time-out and is overwritten by whichever of processed or error fires, with
// answers counting both. Unless finished arrives within 30 seconds after exactly one answer, the
// result is a time-out whose message holds the answer count. A processed signal for another object
// reports processed-other.
Outcome runQueue(Fix *fix)
{
    LyricsQueue queue;
    Outcome outcome{QStringLiteral("time-out"), QString(), {}};
    int answers = 0;
    QObject::connect(&queue, &Queue::processed, &queue, [&](QObject *object) {
        ++answers;
        outcome.kind = object == fix ? QStringLiteral("processed") : QStringLiteral("processed-other");
        outcome.message.clear();
    });
    QObject::connect(&queue, &Queue::error, &queue, [&](QObject *, const QString &message) {
        ++answers;
        outcome.kind = QStringLiteral("error");
        outcome.message = message;
    });
    QSignalSpy finished(&queue, &Queue::finished);
    QSignalSpy warnings(&queue, &Queue::warning);
    queue.enqueue(fix);
    queue.disableEnqueueing();
    // An invalid warning spy would look like no warnings at all, so it counts as a failed run.
    if (!warnings.isValid() || !finished.wait(30000) || answers != 1) {
        return {QStringLiteral("time-out"), QString::number(answers), {}};
    }
    // Argument 1 of each warning signal is its text, and only the text is collected.
    for (const QList<QVariant> &arguments : qAsConst(warnings)) {
        outcome.warnings << arguments.at(1).toString();
    }
    return outcome;
}

} // namespace

// m_server lives for the whole test case, so the routes set in initTestCase serve every test.
// m_cache is the local cache named lw, read to see what each lookup stored.
class TestLyricsQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void lyrics_data();
    void lyrics();
    void cacheKey();
    void nulInCachedEntry();
    void timedOutServiceNotAskedAgain();
    void cutPageNotKept_data();
    void cutPageNotKept();
    void exactRequest();
    void allowedPageUrl_data();
    void allowedPageUrl();

private:
    QByteArray pageUrl(const QByteArray &path) const;
    LoopbackServer m_server;
    LocalCache *m_cache = nullptr;
};

// Builds an address on the test server's own host and port, for the rows that must be allowed.
QByteArray TestLyricsQueue::pageUrl(const QByteArray &path) const
{
    return "http://127.0.0.1:" + QByteArray::number(m_server.port()) + path;
}

// The message handler installed here feeds s_warnings, which init clears and lyrics() scans. The
// handler it replaced is kept in s_previous.
void TestLyricsQueue::initTestCase()
{
    s_previous = qInstallMessageHandler(collectWarnings);
    QVERIFY(m_server.isListening());
    // With lyricsUrl at the server root, the queue's API requests arrive at /api.php on this
    // server.
    QSettings().setValue(QStringLiteral("lyricsUrl"), m_server.url(QStringLiteral("/")).toString());
    m_cache = LocalCache::instance(QStringLiteral("lw"));

    const QByteArray port = QByteArray::number(m_server.port());
    const QByteArray here = "http://127.0.0.1:" + port;
    // The API stand-in answers by the song asked for.
    m_server.setHandler(QStringLiteral("/api.php"), [here, port](const LoopbackServer::Request &request) {
        // Each branch below answers for one song title. Any other title gets a page address
        // /wiki/A:<percent-encoded title>, so a route named after a title serves that row. A title
        // with no route, such as Missing, is expected to end in a 404 error.
        const QString song = request.queryItem(QStringLiteral("song"));
        auto answer = [](const QByteArray &inner) {
            return LoopbackServer::Answer::text(
                200,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LyricsResult><artist>A</artist>" + inner +
                    "</LyricsResult>",
                "text/xml");
        };
        if (song == QLatin1String("Instrumental")) {
            return answer("<lyrics>Instrumental</lyrics><url>" + here + "/wiki/A:Song</url>");
        }
        if (song == QLatin1String("Edit")) {
            return answer("<lyrics>Not found</lyrics><url>" + here +
                          "/index.php?title=A:Edit&amp;action=edit</url>");
        }
        if (song == QLatin1String("NoUrl")) {
            return answer("<lyrics>Not found</lyrics>");
        }
        // Same port and server, but named localhost, so only the host differs from the lyricsUrl
        // setting.
        if (song == QLatin1String("OtherHost")) {
            return answer("<lyrics>x</lyrics><url>http://localhost:" + port + "/wiki/A:Song</url>");
        }
        if (song == QLatin1String("LeavesHost")) {
            return answer("<lyrics>x</lyrics><url>" + here + "/wiki/A:LeavesHost</url>");
        }
        if (song == QLatin1String("OtherScheme")) {
            return answer("<lyrics>x</lyrics><url>file:///etc/passwd</url>");
        }
        // The url comes before an unfinished element, so it is read before the XML breaks.
        if (song == QLatin1String("Malformed")) {
            return answer("<url>" + here + "/wiki/A:Song</url><broken");
        }
        // The address exists only as an internal entity. The row expects an error with no page
        // request.
        if (song == QLatin1String("Doctype")) {
            return LoopbackServer::Answer::text(
                200,
                "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY u \"" + here +
                    "/wiki/A:Song\">]><LyricsResult><url>&u;</url></LyricsResult>",
                "text/xml");
        }
        // One byte every 200 ms spreads the answer over many seconds, far beyond the 500 ms
        // deadline set in timedOutServiceNotAskedAgain.
        if (song == QLatin1String("Slow")) {
            LoopbackServer::Answer slow = answer("<lyrics>x</lyrics><url>" + here + "/wiki/A:Song</url>");
            slow.chunkSize = 1;
            slow.chunkIntervalMs = 200;
            return slow;
        }
        if (song == QLatin1String("ApiFails")) {
            return LoopbackServer::Answer::text(404, "gone");
        }
        // Lower-case "instrumental" is sent to the song page, so its text must be read as lyrics
        // rather than taken as instrumental.
        QByteArray page = "/wiki/A:" + QUrl::toPercentEncoding(song);
        if (song == QLatin1String("instrumental")) {
            page = "/wiki/A:Song";
        }
        return answer("<lyrics>Some [...]</lyrics><url>" + here + page + "</url>");
    });
    m_server.setRoute(QStringLiteral("/wiki/A:Song"),
                      LoopbackServer::Answer::text(200, kSongPage, "text/html"));
    // The page holds kMaxLyricsPageBytes of x plus the two div tags, so it exceeds that limit by
    // the tags' length.
    m_server.setRoute(
        QStringLiteral("/wiki/A:Huge"),
        LoopbackServer::Answer::text(
            200, "<div class='lyricbox'>" + QByteArray(kMaxLyricsPageBytes, 'x') + "</div>", "text/html"));
    // The page moves to another host: the same stand-in under another name.
    m_server.setRoute(QStringLiteral("/wiki/A:LeavesHost"),
                      LoopbackServer::Answer::redirect(302, "http://localhost:" + port + "/wiki/A:Song"));
    // A relative redirect stays on this server, so the row expects two page requests.
    m_server.setRoute(QStringLiteral("/wiki/A:Moved"), LoopbackServer::Answer::redirect(301, "/wiki/A:Song"));
    // The explicit length 58 keeps the embedded NUL bytes, which a plain char pointer would end
    // at.
    m_server.setRoute(QStringLiteral("/wiki/A:Nul"),
                      LoopbackServer::Answer::text(
                          200,
                          QByteArray("<div class='lyricbox'>Before\0 after<br/>\0\0end</div></html>", 58),
                          "text/html"));
    m_server.setRoute(QStringLiteral("/wiki/A:Empty"), LoopbackServer::Answer::text(200, "", "text/html"));
    // The class value is in double quotes, which the box search does not accept.
    m_server.setRoute(QStringLiteral("/wiki/A:NoBox"),
                      LoopbackServer::Answer::text(
                          200, "<div class=\"lyricbox\">quoted otherwise</div></html>", "text/html"));
    m_server.setRoute(
        QStringLiteral("/wiki/A:Random"),
        LoopbackServer::Answer::text(
            200, "<div class='lyricbox'><a href=\"/wiki/Special:Random\">Random page</a></div></html>",
            "text/html"));
    // The nested div and the comment never close, so only "Kept" survives.
    m_server.setRoute(
        QStringLiteral("/wiki/A:Unclosed"),
        LoopbackServer::Answer::text(200, "<div class='lyricbox'>Kept<div>cut<!-- open</html>", "text/html"));
}

void TestLyricsQueue::init()
{
    s_warnings.clear();
    m_server.clearLog();
}

// Artists created through Artist::forName across all tests are released once, at the end.
void TestLyricsQueue::cleanupTestCase()
{
    Artist::deleteAll();
}

// pageRequests counts requests other than the single API request, redirect hops included. message
// and warning are substrings of the one error or the one warning expected. Every processed row is
// cached, even with no lyrics, while error rows leave no cache entry.
void TestLyricsQueue::lyrics_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("lyrics");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<int>("pageRequests");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("warning");

    const QString processed = QStringLiteral("processed");
    const QString none;
    const QString lines = QStringLiteral("First & bold line\nSecond line\nThird line");
    QTest::newRow("song") << "Song" << processed << lines << true << 1 << none << none;
    QTest::newRow("instrumental") << "Instrumental" << processed << none << true << 0 << none << none;
    QTest::newRow("instrumental-lower-case-is-lyrics")
        << "instrumental" << processed << lines << true << 1 << none << none;
    // An edit-page address means no lyrics: no page request and no warning.
    QTest::newRow("edit-address") << "Edit" << processed << none << true << 0 << none << none;
    // The service's "Not found": no lyrics, and nothing to warn about.
    QTest::newRow("no-url") << "NoUrl" << processed << none << true << 0 << none << none;
    // A refused address produces one warning, but the song is still processed and cached with no
    // lyrics.
    QTest::newRow("other-host") << "OtherHost" << processed << none << true << 0 << none
                                << "Lyrics page address refused: http://localhost:";
    QTest::newRow("other-scheme") << "OtherScheme" << processed << none << true << 0 << none
                                  << "Lyrics page address refused: file:";
    // The url read before the XML broke is still followed, and the page gives the full lyrics.
    QTest::newRow("malformed-answer-read-so-far")
        << "Malformed" << processed << lines << true << 1 << none << none;
    QTest::newRow("empty-page") << "Empty" << processed << none << true << 1 << none << none;
    QTest::newRow("no-box") << "NoBox" << processed << none << true << 1 << none << none;
    QTest::newRow("random") << "Random" << processed << none << true << 1 << none << none;
    QTest::newRow("unclosed-marks") << "Unclosed" << processed << "Kept" << true << 1 << none << none;
    QTest::newRow("page-too-large") << "Huge" << processed << none << true << 1 << none
                                    << "is too large to hold lyrics";
    // A NUL is dropped, and the words after it are kept.
    QTest::newRow("nul-in-page") << "Nul" << processed << "Before after\nend" << true << 1 << none << none;
    // The 301 on the same server is followed, so the page is requested twice.
    QTest::newRow("redirect-on-host") << "Moved" << processed << lines << true << 2 << none << none;
    // A refused answer says nothing about the song: an error, and nothing cached.
    QTest::newRow("redirect-off-host") << "LeavesHost"
                                       << "error" << none << false << 1 << "another host" << none;
    // Neither the DOCTYPE answer nor a failing API sends a page request, and both end in an error.
    QTest::newRow("doctype-refused") << "Doctype"
                                     << "error" << none << false << 0 << "not readable" << none;
    QTest::newRow("api-fails") << "ApiFails"
                               << "error" << none << false << 0 << "404" << none;
    QTest::newRow("page-fails") << "Missing"
                                << "error" << none << false << 1 << "404" << none;
}

// Rows use the same title text, such as Song or Instrumental, in several places. The artist is
// built from the row tag, so each row gets its own cache key and never finds another row's entry.
void TestLyricsQueue::lyrics()
{
    QFETCH(QString, song);
    QFETCH(QString, kind);
    QFETCH(QString, lyrics);
    QFETCH(bool, cached);
    QFETCH(int, pageRequests);
    QFETCH(QString, message);
    QFETCH(QString, warning);

    const QString artist = QStringLiteral("Row ") + QLatin1String(QTest::currentDataTag());
    Song first({artist}, song);
    const Outcome outcome = runQueue(first.fix);
    QCOMPARE(outcome.kind, kind);
    if (kind == QLatin1String("error")) {
        QVERIFY2(outcome.message.contains(message), qPrintable(outcome.message));
    }
    QCOMPARE(first.fix->lyrics(), lyrics);
    if (warning.isEmpty()) {
        QCOMPARE(outcome.warnings, QStringList());
    } else {
        QCOMPARE(outcome.warnings.size(), 1);
        QVERIFY2(outcome.warnings.first().contains(warning), qPrintable(outcome.warnings.first()));
    }
    QVERIFY2(std::none_of(s_warnings.cbegin(), s_warnings.cend(),
                          [](const QString &text) { return text.contains(QLatin1String("(none)")); }),
             qPrintable(s_warnings.join(QLatin1Char('\n'))));
    // requestCount() counts every path, so subtracting the one API request leaves the page
    // requests.
    QCOMPARE(m_server.requestCount(QStringLiteral("/api.php")), 1);
    QCOMPARE(m_server.requestCount() - 1, pageRequests);

    // Rows without lyrics still find an entry here, whose value is the empty string.
    const QString key = lyricsCacheKey(first.fix);
    QCOMPARE(m_cache->isCached(key), cached);
    if (!cached) {
        return;
    }
    QCOMPARE(QString::fromUtf8(m_cache->value(key)), lyrics);

    // A later run for the same song is answered from the cache alone.
    m_server.clearLog();
    // The second run starts with stale lyrics and makes no request. The cached value replaces the
    // stale text, even when that value is empty.
    Song second({artist}, song);
    second.fix->setLyrics(QStringLiteral("stale"));
    QCOMPARE(runQueue(second.fix).kind, QStringLiteral("processed"));
    QCOMPARE(second.fix->lyrics(), lyrics);
    QCOMPARE(m_server.requestCount(), 0);
}

// Artists are joined with " & ", then "|" and the title follow, and the whole string goes through
// LocalCache::hash. For A, B and T this gives the hash of "A & B|T".
void TestLyricsQueue::cacheKey()
{
    Song song({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("T"));
    QCOMPARE(lyricsCacheKey(song.fix), LocalCache::hash(QStringLiteral("A & B|T")));
}

// The explicit length 19 keeps the NUL in the cached bytes. The expected text shows that the NUL
// is dropped on reading and that the server is never asked.
void TestLyricsQueue::nulInCachedEntry()
{
    Song song({QStringLiteral("Cached with a NUL")}, QStringLiteral("Song"));
    m_cache->insert(lyricsCacheKey(song.fix), QByteArray("First\0 verse\nSecond", 19));
    QCOMPARE(runQueue(song.fix).kind, QStringLiteral("processed"));
    QCOMPARE(song.fix->lyrics(), QStringLiteral("First verse\nSecond"));
    QCOMPARE(m_server.requestCount(), 0);
}

// With a 500 ms deadline, the first two Slow lookups each end in "(took too long)". The third is
// never sent and gets its own error, so the API sees just two requests and the last song keeps no
// lyrics and no cache entry.
void TestLyricsQueue::timedOutServiceNotAskedAgain()
{
    const int deadline = lyricsNetworkHttp()->deadline();
    lyricsNetworkHttp()->setDeadline(500);
    LyricsQueue queue;
    QStringList outcomes;
    QObject::connect(&queue, &Queue::processed, &queue,
                     [&](QObject *) { outcomes << QStringLiteral("processed"); });
    QObject::connect(&queue, &Queue::error, &queue,
                     [&](QObject *, const QString &text) { outcomes << text; });
    QSignalSpy finished(&queue, &Queue::finished);
    std::vector<std::unique_ptr<Song>> songs;
    // A different artist for each song gives each its own cache key, so none is answered from the
    // cache.
    for (int i = 0; i < 3; ++i) {
        songs.push_back(
            std::make_unique<Song>(QStringList{QStringLiteral("Slow %1").arg(i)}, QStringLiteral("Slow")));
        queue.enqueue(songs.back()->fix);
    }
    queue.disableEnqueueing();
    QVERIFY(finished.wait(30000));
    // The deadline is restored before the comparisons, since a failed comparison returns from the
    // test early.
    lyricsNetworkHttp()->setDeadline(deadline);

    QCOMPARE(outcomes.size(), 3);
    QVERIFY2(outcomes.at(0).endsWith(QLatin1String("(took too long)")), qPrintable(outcomes.at(0)));
    QVERIFY2(outcomes.at(1).endsWith(QLatin1String("(took too long)")), qPrintable(outcomes.at(1)));
    QCOMPARE(outcomes.at(2),
             QStringLiteral("The lyrics service stopped answering; the remaining lookups were not sent"));
    QCOMPARE(m_server.requestCount(QStringLiteral("/api.php")), 2);
    QVERIFY(songs.back()->fix->lyrics().isEmpty());
    QVERIFY(!m_cache->isCached(lyricsCacheKey(songs.back()->fix)));
}

// Each cut row must end in an error with no lyrics. A whole page whose box never closes is still
// processed.
void TestLyricsQueue::cutPageNotKept_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("lyrics");

    const QByteArray page =
        "<html><head><title>A:Lines</title></head><body><div class='lyricbox'>Line one<br />"
        "Line two<br />Line three<br />Line four</div><div class='footer'>Footer</div>"
        "</body></html>";
    // Cutting at "hree" ends the body at "Line t", inside the box.
    const QByteArray inThirdLine = page.left(page.indexOf("hree"));
    // Without a length the close is the only end there is, and a close comes as well when the
    // service or the way to it fails half-way.
    LoopbackServer::Answer closed = LoopbackServer::Answer::text(200, inThirdLine, "text/html");
    closed.contentLength = false;
    QTest::newRow("closed inside the third line") << closed << "error" << QString();
    // The raw answer sends one chunk of inThirdLine's size, in hex, and never the zero-length
    // chunk that ends a chunked body.
    QTest::newRow("chunked, cut by a close")
        << LoopbackServer::Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                            "Transfer-Encoding: chunked\r\n\r\n" +
                                            QByteArray::number(inThirdLine.size(), 16) + "\r\n" +
                                            inThirdLine + "\r\n")
        << "error" << QString();
    // The body stops after the box but before "</body></html>", so the page's end is missing even
    // though the box is complete.
    LoopbackServer::Answer beforeItsEnd =
        LoopbackServer::Answer::text(200, page.left(page.indexOf("</body>")), "text/html");
    beforeItsEnd.contentLength = false;
    QTest::newRow("closed after the box, before the page's end") << beforeItsEnd << "error" << QString();
    // A whole page whose box is never closed still gives the rest of the page.
    LoopbackServer::Answer unclosedBox = LoopbackServer::Answer::text(
        200, "<html><body><div class='lyricbox'>Line one<br />Line two</body></html>", "text/html");
    unclosedBox.contentLength = false;
    QTest::newRow("whole page, box unclosed")
        << unclosedBox << "processed" << QStringLiteral("Line one\nLine two");
}

// A page that ends before its own end is no answer: no lyrics, and nothing kept, neither the text
// nor the page in the remote cache, so that the song is asked for again.
void TestLyricsQueue::cutPageNotKept()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QString, kind);
    QFETCH(QString, lyrics);
    // The remote cache base URL is pointed at a second local server, so its POST requests can be
    // inspected. The scope guard clears the base URL again whenever the test returns.
    auto *remote = dynamic_cast<CHttp *>(lyricsHttp());
    QVERIFY(remote);
    LoopbackServer remoteCache;
    remote->setBaseUrl(remoteCache.url(QStringLiteral("/")).toString());
    const auto restore = qScopeGuard([remote] { remote->setBaseUrl(QString()); });
    // The song name comes from the row tag, so each row has its own page path and cache key.
    const QString song = QStringLiteral("Cut ") + QLatin1String(QTest::currentDataTag());
    const QString path = QStringLiteral("/wiki/A:") + song;
    m_server.setRoute(path, answer);

    // The pages the remote cache was given to keep.
    const auto stored = [&remoteCache](const QByteArray &text) {
        // Counts the POST requests whose body contains the given text, that is, the pages handed
        // to the remote cache.
        int count = 0;
        for (const LoopbackServer::Request &request : remoteCache.requests(QStringLiteral("/"))) {
            count += request.method == "POST" && request.body.contains(text) ? 1 : 0;
        }
        return count;
    };

    Song first({QStringLiteral("Cut")}, song);
    const Outcome outcome = runQueue(first.fix);
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(first.fix->lyrics(), lyrics);
    const bool whole = kind == QLatin1String("processed");
    QCOMPARE(m_cache->isCached(lyricsCacheKey(first.fix)), whole);
    const int asked = m_server.requestCount(path);
    QVERIFY(asked >= 1);
    if (whole) {
        // Storing may happen after the queue finishes, so the count is polled for up to 10
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(stored("Line one"), 1, 10000);
        return;
    }

    // Asked again, the whole page is read and kept, and it is the only page the remote cache got.
    m_server.setRoute(path, LoopbackServer::Answer::text(200, kSongPage, "text/html"));
    // kSongPage has no "Line one", so a count of zero below shows the cut page was never sent to
    // the remote cache.
    Song second({QStringLiteral("Cut")}, song);
    QCOMPARE(runQueue(second.fix).kind, QStringLiteral("processed"));
    QCOMPARE(second.fix->lyrics(), QStringLiteral("First & bold line\nSecond line\nThird line"));
    QVERIFY(m_server.requestCount(path) > asked);
    QTRY_COMPARE_WITH_TIMEOUT(stored("lyricbox"), 1, 10000);
    QCOMPARE(stored("Line one"), 0);
}

// The expected target fixes the query's parameter order and its encoding. Artists are joined with
// " & " before encoding. The non-ASCII characters in both names arrive as %27. Space, &, +, =, ?
// and # are all percent-encoded.
void TestLyricsQueue::exactRequest()
{
    Song song({QString::fromUtf8("Guns \xe2\x80\x99n\xe2\x80\x99 Roses"), QStringLiteral("B+C")},
              QString::fromUtf8("Don\xe2\x80\x99t Cry & Song=?#"));
    // The outcome is ignored here, since only the request line is checked.
    runQueue(song.fix);
    const QList<LoopbackServer::Request> requests = m_server.requests(QStringLiteral("/api.php"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().target, QByteArray("/api.php?func=getSong&fmt=xml"
                                                 "&artist=Guns%20%27n%27%20Roses%20%26%20B%2BC"
                                                 "&song=Don%27t%20Cry%20%26%20Song%3D%3F%23"));
}

// Only addresses with this server's host and explicit port pass, whether http or https. A
// different port, a missing port, another host name, user info, another scheme, a relative address
// and an empty one are all refused.
void TestLyricsQueue::allowedPageUrl_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("same-host") << pageUrl("/wiki/A:T") << true;
    QTest::newRow("https-same-port") << QByteArray(
                                            "https://127.0.0.1:" + QByteArray::number(m_server.port()) + "/x")
                                     << true;
    QTest::newRow("other-port") << QByteArray("http://127.0.0.1:1/wiki/A:T") << false;
    QTest::newRow("default-port") << QByteArray("http://127.0.0.1/wiki/A:T") << false;
    QTest::newRow("other-host") << QByteArray("http://localhost:" + QByteArray::number(m_server.port()) +
                                              "/x")
                                << false;
    QTest::newRow("user-info") << QByteArray("http://u@127.0.0.1:" + QByteArray::number(m_server.port()) +
                                             "/x")
                               << false;
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:" + QByteArray::number(m_server.port()) + "/x")
                         << false;
    QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << false;
    QTest::newRow("relative") << QByteArray("/wiki/A:T") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestLyricsQueue::allowedPageUrl()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, allowed);
    // fromEncoded reads the bytes as an already-encoded URL. isAllowedPageUrl is static, so no
    // queue is built.
    QCOMPARE(LyricsQueue::isAllowedPageUrl(QUrl::fromEncoded(address)), allowed);
}

// The test runs without a GUI application, as a plain event loop is enough for the network
// signals.
QTEST_GUILESS_MAIN(TestLyricsQueue)
#include "tst_lyricsqueue.moc"
