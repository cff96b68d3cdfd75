// One write of a fix to the file named on the command line, for tests that
// watch or interrupt a write from outside the process (strace); or the
// recovery of an interrupted write of it, as the next run makes it, with the
// file size limit, when given, cutting the write that crosses it.

#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/ondisk/writejournal.h"
#include "model/tags.h"
#include "model/track.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString how = QString::fromLatin1(argv[2]);
    if (how == QLatin1String("recover")) {
        if (argc == 4) {
            // A write that crosses the limit is cut there; the next one kills the process (SIGXFSZ).
            const rlim_t limit = static_cast<rlim_t>(QByteArray(argv[3]).toLongLong());
            struct rlimit cut;
            getrlimit(RLIMIT_FSIZE, &cut);
            cut.rlim_cur = limit;
            if (setrlimit(RLIMIT_FSIZE, &cut) != 0) {
                return 2;
            }
        }
        const std::vector<WriteJournal::Recovery> done =
            WriteJournal::recoverLeftovers({WriteJournal::journalPath(path)});
        for (const WriteJournal::Recovery &recovery : done) {
            std::fprintf(stderr, "%s\n", qPrintable(recovery.message));
        }
        return done.empty() || done.front().outcome == WriteJournal::Outcome::RolledBack ? 0 : 1;
    }
    if (argc != 3) {
        return 2;
    }
    Track track;
    track.setTags(GenericFormat().read(path));
    if (!track.tags()) {
        return 2;
    }
    auto *fix = new Fix(&track);
    if (how == QLatin1String("upper")) {
        // As long as the old title: written in place.
        fix->setTitle(track.tags()->title().toUpper());
    } else {
        // Past the room for tags: the file grows.
        fix->setComment(QString(20000, QLatin1Char('c')));
    }
    return formatForFile(path)->write(path, fix) == WriteResult::Written ? 0 : 1;
}
