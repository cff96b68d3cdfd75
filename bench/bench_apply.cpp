// Writes a new title and album into audio files of real size (four minutes
// of MP3, FLAC, M4A and Ogg Vorbis, tagged with and without room to spare)
// and prints, per file: our write (syncs included), mutagen's save of the
// same change on copies (in place, no sync) and a bare loop that does what a
// safe growing write must: copies the file through a buffer made before the
// clock starts, syncs the copy, renames it over the file and syncs the
// folder. Where the change fits the file's room for tags our write must stay
// within 2x of mutagen; where the file must grow, within 1.2x of the copy
// loop. One more Ogg row adds lyrics longer than the comment's room, so that
// the file grows.
// The files are made once into the folder given (default: apply-corpus
// beside the program) with sox, lame, flac, ffmpeg, oggenc and the system
// Python's mutagen (Debian's python3-mutagen).
// Usage: bench_apply [corpus folder] [rounds]

#include "model/album.h"
#include "model/fix.h"
#include "model/formats/format.h"
#include "model/option.h"
#include "model/tags.h"
#include "model/track.h"

#include "privatehome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr double kFitFloor = 2.0;
constexpr double kGrowFloor = 1.2;

struct Case
{
    const char *name;
    const char *file;   // the tagged file it writes to
    const char *source; // the encoded file that is tagged
    bool padding;
    int lyrics = 0; // bytes of lyrics written beside the title and album
};

// The last one takes more than its room: the comment spreads over more pages
// than before and every later page is renumbered.
const Case kCases[] = {
    {"mp3-padded", "mp3-padded.mp3", "tone.mp3", true},
    {"mp3-tight", "mp3-tight.mp3", "tone.mp3", false},
    {"flac-padded", "flac-padded.flac", "tone.flac", true},
    {"flac-tight", "flac-tight.flac", "tone.flac", false},
    {"m4a-padded", "m4a-padded.m4a", "tone.m4a", true},
    {"m4a-tight", "m4a-tight.m4a", "tone.m4a", false},
    {"ogg-padded", "ogg-padded.ogg", "tone.ogg", true},
    {"ogg-tight", "ogg-tight.ogg", "tone.ogg", false},
    {"ogg-lyrics-8k", "ogg-padded.ogg", "tone.ogg", true, 8192},
};

// Tags a copy with mutagen: its default padding, or none at all.
const char kTagScript[] = R"(
import sys, mutagen
path, padded = sys.argv[1], sys.argv[2] == '1'
f = mutagen.File(path, easy=True)
if f.tags is None:
    f.add_tags()
for key, value in (('title', 'Old Title Of This Track'), ('album', 'Old Album Of This Track'),
                   ('artist', 'Some Artist'), ('tracknumber', '3/12'), ('date', '2001')):
    f[key] = value
f.save(padding=(lambda info: info.get_default_padding()) if padded else (lambda info: 0))
)";

// Times the open, the change and the save only: Python's start and the
// imports of mutagen's formats (which mutagen.File does on its first call)
// come before the clock.
const char kMutagenScript[] = R"(
import sys, time, mutagen
import mutagen.easyid3, mutagen.easymp4, mutagen.flac, mutagen.mp3, mutagen.mp4, mutagen.oggvorbis
title, album, lyrics, path = sys.argv[1:5]
start = time.perf_counter()
f = mutagen.File(path, easy=True)
f['title'] = title
f['album'] = album
if lyrics:
    f['lyrics'] = lyrics
f.save()
print((time.perf_counter() - start) * 1000)
)";

bool run(const QString &program, const QStringList &arguments, QString *out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    if (out) {
        *out = QString::fromUtf8(process.readAllStandardOutput());
    }
    return true;
}

bool makeCorpus(const QDir &dir)
{
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        return false;
    }
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const QStringList quiet{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                            QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y")};
    struct Step
    {
        QString file;
        QString program;
        QStringList arguments;
    };
    // Four minutes of music-like sound: noise shaped into a falling tone.
    const std::vector<Step> steps{
        {wav,
         QStringLiteral("sox"),
         {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
          QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
          QStringLiteral("240"), QStringLiteral("pinknoise"), QStringLiteral("gain"), QStringLiteral("-8")}},
        {dir.filePath(QStringLiteral("tone.mp3")),
         QStringLiteral("lame"),
         {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("320"), wav,
          dir.filePath(QStringLiteral("tone.mp3"))}},
        {dir.filePath(QStringLiteral("tone.flac")),
         QStringLiteral("flac"),
         {QStringLiteral("--silent"), QStringLiteral("--force"), QStringLiteral("-o"),
          dir.filePath(QStringLiteral("tone.flac")), wav}},
        {dir.filePath(QStringLiteral("tone.m4a")), QStringLiteral("ffmpeg"),
         quiet + QStringList{QStringLiteral("-i"), wav, QStringLiteral("-c:a"), QStringLiteral("aac"),
                             QStringLiteral("-b:a"), QStringLiteral("256k"),
                             dir.filePath(QStringLiteral("tone.m4a"))}},
        {dir.filePath(QStringLiteral("tone.ogg")),
         QStringLiteral("oggenc"),
         {QStringLiteral("--quiet"), QStringLiteral("-q"), QStringLiteral("8"), QStringLiteral("-o"),
          dir.filePath(QStringLiteral("tone.ogg")), wav}},
    };
    for (const Step &step : steps) {
        if (QFileInfo::exists(step.file)) {
            continue;
        }
        std::printf("making %s\n", qPrintable(QFileInfo(step.file).fileName()));
        std::fflush(stdout);
        if (!run(step.program, step.arguments)) {
            return false;
        }
    }
    for (const Case &c : kCases) {
        const QString path = dir.filePath(QLatin1String(c.file));
        if (QFileInfo::exists(path)) {
            continue;
        }
        const QString part = dir.filePath(QStringLiteral("part-") + QLatin1String(c.file));
        QFile::remove(part);
        if (!QFile::copy(dir.filePath(QLatin1String(c.source)), part) ||
            !run(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QLatin1String(kTagScript), part,
                  c.padding ? QStringLiteral("1") : QStringLiteral("0")}) ||
            !QFile::rename(part, path)) {
            return false;
        }
    }
    return true;
}

bool freshCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString lyricsOf(int bytes)
{
    const QString line = QStringLiteral("A line of the song that goes on for a while\n");
    return line.repeated(bytes / line.size() + 1).left(bytes);
}

double oursMs(const QString &path, int round, const QString &lyrics, bool *ok)
{
    Track track;
    track.setTags(formatForFile(path)->read(path));
    if (!track.tags()) {
        *ok = false;
        return 0;
    }
    auto *fix = new Fix(&track);
    Album *album = Album::create(QStringLiteral("bench-%1-%2").arg(QFileInfo(path).fileName()).arg(round));
    album->setTitle(QStringLiteral("New Album %1").arg(round));
    fix->setAlbum(album);
    fix->setTitle(QStringLiteral("New Title %1").arg(round));
    if (!lyrics.isEmpty()) {
        fix->setLyrics(lyrics);
    }
    QElapsedTimer timer;
    timer.start();
    *ok = formatForFile(path)->write(path, fix) == WriteResult::Written;
    return timer.nsecsElapsed() / 1e6;
}

// A write counts only when reading the file again gives what was written.
bool carriesTitle(const QString &path, const QString &title)
{
    std::unique_ptr<Tags> tags(formatForFile(path)->read(path));
    return tags && tags->title() == title;
}

// The buffer is the caller's: memory touched for the first time costs more
// than the copy on some machines, and it is no part of what a copy must do.
double copyLoopMs(const QString &path, std::vector<char> &buffer, bool *ok)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folderName = QFile::encodeName(QFileInfo(path).absolutePath());
    const QByteArray copyName = folderName + "/.bench-copy";
    QElapsedTimer timer;
    timer.start();
    const int from = open(name.constData(), O_RDONLY | O_CLOEXEC);
    const int to = open(copyName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool good = from >= 0 && to >= 0;
    while (good) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n <= 0) {
            good = n == 0;
            break;
        }
        good = write(to, buffer.data(), static_cast<size_t>(n)) == n;
    }
    good = good && fsync(to) == 0;
    if (from >= 0) {
        close(from);
    }
    if (to >= 0) {
        close(to);
    }
    good = good && rename(copyName.constData(), name.constData()) == 0;
    // As our write: until the folder is on disk, a power cut can bring the old file back.
    const int folder = open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    good = good && folder >= 0 && fsync(folder) == 0;
    if (folder >= 0) {
        close(folder);
    }
    *ok = good;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!usePrivateHome(home)) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QDir corpus(args.size() > 1
                          ? args.at(1)
                          : QCoreApplication::applicationDirPath() + QStringLiteral("/apply-corpus"));
    // Syncs on a shared disk vary by more than the difference measured: the median wants rounds.
    const int rounds = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 9;
    if (!makeCorpus(corpus)) {
        std::fprintf(stderr, "cannot make the files in %s\n", qPrintable(corpus.path()));
        return 1;
    }
    Option::forKey(QStringLiteral("albumart"))->setValue(false);
    QTemporaryDir work(corpus.filePath(QStringLiteral("work-XXXXXX")));
    if (!work.isValid()) {
        return 1;
    }

    std::printf("%-18s %8s %6s %10s %10s %10s %8s %8s\n", "file", "MB", "fits", "ours ms", "mutagen",
                "copy loop", "ratio", "floor");
    bool allKept = true;
    std::vector<char> copyBuffer(1 << 20);
    for (const Case &c : kCases) {
        const QString source = corpus.filePath(QLatin1String(c.file));
        const QString target = work.filePath(QLatin1String(c.file));
        const QString lyrics = c.lyrics > 0 ? lyricsOf(c.lyrics) : QString();
        std::vector<double> ours;
        std::vector<double> mutagen;
        std::vector<double> copies;
        bool fits = true;
        // Mutagen's rounds first: starting Python forks this process, and every page it writes to
        // afterwards faults once more, which would be counted in the next write timed.
        for (int round = 0; round < rounds; ++round) {
            if (!freshCopy(source, target)) {
                return 1;
            }
            QString out;
            if (!run(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QLatin1String(kMutagenScript),
                      QStringLiteral("New Title %1").arg(round), QStringLiteral("New Album %1").arg(round),
                      lyrics, target},
                     &out)) {
                return 1;
            }
            bool timed = false;
            mutagen.push_back(out.trimmed().toDouble(&timed));
            if (!timed || !carriesTitle(target, QStringLiteral("New Title %1").arg(round))) {
                std::printf("FAILED: mutagen's write of %s did not reach the file\n", c.name);
                return 1;
            }
        }
        const auto timeOurs = [&](int round, bool kept) {
            bool ok = false;
            if (!freshCopy(source, target)) {
                return false;
            }
            const qint64 sizeBefore = QFileInfo(target).size();
            const double ms = oursMs(target, round, lyrics, &ok);
            if (!ok || !carriesTitle(target, QStringLiteral("New Title %1").arg(round))) {
                std::printf("FAILED: our write of %s did not reach the file\n", c.name);
                return false;
            }
            fits = fits && QFileInfo(target).size() == sizeBefore;
            if (kept) {
                ours.push_back(ms);
            }
            return true;
        };
        const auto timeCopy = [&](bool kept) {
            bool ok = false;
            if (!freshCopy(source, target)) {
                return false;
            }
            const double ms = copyLoopMs(target, copyBuffer, &ok);
            if (kept) {
                copies.push_back(ms);
            }
            return ok;
        };
        // A round of each that is not counted touches their memory after the last fork.
        if (!timeOurs(rounds, false) || !timeCopy(false)) {
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            // One right after the other, in turns first: a burst of another program's disk work
            // then falls on both.
            const bool oursFirst = round % 2 == 0;
            if (!(oursFirst ? timeOurs(round, true) && timeCopy(true)
                            : timeCopy(true) && timeOurs(round, true))) {
                return 1;
            }
        }
        QFile::remove(target);
        const double oursMedian = median(ours);
        const double reference = fits ? median(mutagen) : median(copies);
        const double ratio = oursMedian / std::max(reference, 1e-3);
        const double floor = fits ? kFitFloor : kGrowFloor;
        const bool kept = ratio <= floor;
        allKept = allKept && kept;
        std::printf("%-18s %8.1f %6s %10.2f %10.2f %10.2f %7.2fx %7.1fx%s\n", c.name,
                    QFileInfo(source).size() / 1048576.0, fits ? "yes" : "no", oursMedian, median(mutagen),
                    median(copies), ratio, floor, kept ? "" : "  MISSED");
    }
    std::printf("ratio: ours over mutagen where the change fits, over the copy loop where the file grows "
                "(copy, sync, rename, sync of the folder; median of %d rounds)\n",
                rounds);
    Album::deleteAll();
    return allKept ? 0 : 2;
}
