// Reads the tags of the same N audio files (default 2000, every fixture class
// in turn) through Format::read and through a bare TagLib loop (FileRef plus
// File::properties(), the floor of this stack), and prints both rates.
// Usage: bench_readtags [files] [rounds]

#include "model/formats/format.h"
#include "model/tags.h"

#include "audiofixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr double kFloor = 0.8;

double oursRate(const QStringList &paths, int *read)
{
    QElapsedTimer timer;
    timer.start();
    int count = 0;
    for (const QString &path : paths) {
        std::unique_ptr<Tags> tags(formatForFile(path)->read(path));
        count += tags ? 1 : 0;
    }
    *read = count;
    return paths.size() * 1000.0 / std::max<qint64>(1, timer.elapsed());
}

double bareRate(const QStringList &paths, int *read)
{
    QElapsedTimer timer;
    timer.start();
    int count = 0;
    for (const QString &path : paths) {
        TagLib::FileRef ref(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
        if (!ref.isNull()) {
            const TagLib::PropertyMap properties = ref.file()->properties();
            count += properties.isEmpty() ? 0 : 1;
        }
    }
    *read = count;
    return paths.size() * 1000.0 / std::max<qint64>(1, timer.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 2000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 3;

    if (!AudioFixtures::ensureMade()) {
        std::fprintf(stderr, "cannot make the fixtures: %s\n", qPrintable(AudioFixtures::errorString()));
        return 1;
    }
    QTemporaryDir dir;
    const QStringList kinds = AudioFixtures::kinds();
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString &kind = kinds.at(i % kinds.size());
        const QString path = AudioFixtures::copyTo(dir.path(), kind,
                                                   QStringLiteral("%1-%2")
                                                       .arg(i, 5, 10, QLatin1Char('0'))
                                                       .arg(AudioFixtures::fixture(kind).fileName));
        if (path.isEmpty()) {
            std::fprintf(stderr, "cannot copy the %s fixture\n", qPrintable(kind));
            return 1;
        }
        paths.append(path);
    }

    // One pass of each first, so that both loops find the files in the page cache.
    int ours = 0;
    int bare = 0;
    oursRate(paths, &ours);
    bareRate(paths, &bare);

    double bestOurs = 0;
    double bestBare = 0;
    for (int round = 0; round < rounds; ++round) {
        bestOurs = std::max(bestOurs, oursRate(paths, &ours));
        bestBare = std::max(bestBare, bareRate(paths, &bare));
    }
    // A loop that read fewer files than it was given timed less work than it claims.
    if (ours != files || bare == 0) {
        std::printf("FAILED: Format::read read %d of %d files, the bare loop %d\n", ours, files, bare);
        return 1;
    }
    const double ratio = bestOurs / bestBare;
    std::printf("files: %d (%lld fixture kinds), best of %d rounds\n", files,
                static_cast<long long>(kinds.size()), rounds);
    std::printf("Format::read:         %10.0f files/s (%d read)\n", bestOurs, ours);
    std::printf("bare TagLib loop:     %10.0f files/s (%d with properties)\n", bestBare, bare);
    std::printf("ratio:                %10.2f (floor %.2f) %s\n", ratio, kFloor,
                ratio >= kFloor ? "ok" : "BELOW FLOOR");
    return 0;
}
