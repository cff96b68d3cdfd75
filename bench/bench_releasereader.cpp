// Reads the same 100-track release answer through the release reader and
// through a bare QXmlStreamReader pass that only counts its elements (the
// floor), and prints the ratio beside its ceiling of 3. Then reads a 50 MB
// answer and prints the peak memory the reading added beside twice the
// answer's size.
// Usage: bench_releasereader [rounds]

#include "model/artist.h"
#include "model/release.h"
#include "services/releaselookupqueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The reader's time may be up to 3 times the bare count's; the result only prints OK or OVER, and
// the exit code stays 0.
constexpr double kMaxRatio = 3.0;
// Peak memory added while reading may be up to twice the answer's size, again only printed.
constexpr double kMaxMemoryFactor = 2.0;

// The serial, padded to 12 digits (7 becomes 000000000007), keeps track, recording and work ids
// unique; composer ids use serial % 7, so the composers repeat across tracks, seven at most.
QByteArray trackXml(int medium, int position, int serial)
{
    const QByteArray n = QByteArray::number(serial).rightJustified(12, '0');
    return "<track id=\"00000000-0000-4000-8000-" + n + "\"><position>" + QByteArray::number(position) +
           "</position><number>" + QByteArray::number(position) +
           "</number><length>215000</length><recording id=\"10000000-0000-4000-8000-" + n +
           "\"><title>Song " + QByteArray::number(medium) + "-" + QByteArray::number(position) +
           "</title><length>215000</length><relation-list target-type=\"work\"><relation "
           "type=\"performance\" "
           "type-id=\"a3005666-a872-32c3-ad06-98af558e99b0\"><target>20000000-0000-4000-8000-" +
           n + "</target><direction>forward</direction><work id=\"20000000-0000-4000-8000-" + n +
           "\"><title>Work " + n +
           "</title><relation-list target-type=\"artist\"><relation type=\"composer\"><target>c</target>"
           "<artist id=\"30000000-0000-4000-8000-00000000000" +
           QByteArray::number(serial % 7) + "\"><name>Composer " + QByteArray::number(serial % 7) +
           "</name><sort-name>" + QByteArray::number(serial % 7) +
           ", Composer</sort-name></artist></relation></relation-list></work>"
           "</relation></relation-list></recording></track>";
}

// The serial runs on across media, so releaseXml(2, 50) numbers the tracks 1 to 100 with no
// repeated id.
QByteArray releaseXml(int media, int tracksPerMedium)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><metadata xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\">"
        "<release id=\"11111111-2222-4333-8444-555555555555\"><title>Bench</title><status>Official"
        "</status><medium-list count=\"" +
        QByteArray::number(media) + "\">";
    int serial = 0;
    for (int m = 1; m <= media; ++m) {
        xml += "<medium><position>" + QByteArray::number(m) +
               "</position><format>CD</format><track-list count=\"" + QByteArray::number(tracksPerMedium) +
               "\" offset=\"0\">";
        for (int t = 1; t <= tracksPerMedium; ++t) {
            xml += trackXml(m, t, ++serial);
        }
        xml += "</track-list></medium>";
    }
    return xml + "</medium-list></release></metadata>";
}

// Counts start elements only; atEnd() also becomes true on a parse error, which ends the loop
// early.
int countElements(const QByteArray &bytes)
{
    QXmlStreamReader x(bytes);
    int count = 0;
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement) {
            ++count;
        }
    }
    return count;
}

// Kilobytes of a /proc/self/status line.
long statusKb(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// On Linux, writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one; if
// the open fails, the old peak stays.
void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("5");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is not a number, so std::max makes the least count 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const QByteArray hundred = releaseXml(2, 50);

    int elements = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        elements = countElements(hundred);
    }
    // Average milliseconds per round, as oursMs is.
    const double bareMs = timer.nsecsElapsed() / 1e6 / rounds;

    int tracks = 0;
    timer.restart();
    for (int i = 0; i < rounds; ++i) {
        // A fresh Release each round, destroyed at the end of the round, so no round reads into an
        // earlier result.
        Release release;
        ReleaseLookupQueue::readRelease(hundred, &release);
        tracks = release.distinctTrackCount();
    }
    const double oursMs = timer.nsecsElapsed() / 1e6 / rounds;
    // Two media of 50: a reader that gave fewer tracks skipped part of the work it timed.
    if (tracks != 100) {
        std::printf("FAILED: the reader gave %d of the release's 100 tracks\n", tracks);
        return 1;
    }
    // The 1e-9 floor keeps a zero bare time from dividing by zero.
    const double ratio = oursMs / std::max(1e-9, bareMs);
    std::printf("100-track release (%d bytes, %d elements, %d tracks): reader %.3f ms, bare count %.3f ms, "
                "ratio %.2f (ceiling %.1f) %s\n",
                int(hundred.size()), elements, tracks, oursMs, bareMs, ratio, kMaxRatio,
                ratio <= kMaxRatio ? "OK" : "OVER");

    // About 50 MB: as many 100-track media as it takes.
    const int perMedium = 100;
    // hundred.size()/2 is roughly one 50-track medium, and times perMedium/50 gives one 100-track
    // medium; at 200,000 bytes that is 200,000 per medium, 52,428,800 / 200,000 = 262.1, so 262 +
    // 1 = 263 media.
    const int media = int(50.0 * 1024 * 1024 / (hundred.size() / 2.0 * perMedium / 50.0)) + 1;
    const QByteArray big = releaseXml(media, perMedium);
    // RSS is sampled just before the peak reset, so the peak minus it is what the count added.
    long beforeKb = statusKb("VmRSS");
    resetPeak();
    const int bigElements = countElements(big);
    const long barePeakKb = statusKb("VmHWM");
    std::printf("bare count of the big answer (%d elements): peak memory added %.1f MB\n", bigElements,
                (barePeakKb - beforeKb) / 1024.0);
    // Sampled again, as the count may have left the resident size changed.
    beforeKb = statusKb("VmRSS");
    resetPeak();
    int bigTracks = 0;
    {
        // The scope keeps the Release alive while the peak is read and frees it before
        // Artist::deleteAll.
        Release release;
        ReleaseLookupQueue::readRelease(big, &release);
        bigTracks = release.distinctTrackCount();
        const long peakKb = statusKb("VmHWM");
        // With 263 media this expects 26,300 tracks, and a shortfall ends the run with exit code
        // 1.
        if (bigTracks != media * perMedium) {
            std::printf("FAILED: the reader gave %d of the big release's %d tracks\n", bigTracks,
                        media * perMedium);
            return 1;
        }
        const double addedMb = (peakKb - beforeKb) / 1024.0;
        const double answerMb = big.size() / 1024.0 / 1024.0;
        std::printf("%.1f MB release (%d tracks): peak memory added while reading %.1f MB, ceiling %.1f MB "
                    "(%.1fx the answer) %s\n",
                    answerMb, bigTracks, addedMb, kMaxMemoryFactor * answerMb, addedMb / answerMb,
                    addedMb <= kMaxMemoryFactor * answerMb ? "OK" : "OVER");
    }
    Artist::deleteAll();
    return 0;
}
