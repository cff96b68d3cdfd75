// One write of a fix to the file named on the command line, telling on its
// standard output what came of it: "outcome: Written" (or Failed, Changed),
// then each note the write had for the user ("warning: ..."). For tests that
// fail or stop the write's system calls one at a time from outside.
//
//   sweepwrite <file> upper          the title in capitals: as long, in place
//   sweepwrite <file> grow           a long comment: the file grows
//   sweepwrite <file> cover <image>  the cover from the image file
//   sweepwrite <folder> recover      no write: what a run's start does with
//                                    the leftovers it finds there ("note: ...")

#include "model/album.h"
#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/formats/writenotes.h"
#include "model/ondisk/leftovers.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/directoryfilesource.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString how = QString::fromLatin1(argv[2]);
    if (how == QLatin1String("recover")) {
        DirectoryFileSource source;
        source.setFolder(path);
        source.load();
        for (const Leftovers::Note &note : Leftovers::recoverAtRunStart(source.leftovers())) {
            std::printf("note: %s: %s\n", note.level.toLocal8Bit().constData(),
                        note.message.simplified().toLocal8Bit().constData());
        }
        std::printf("outcome: Recovered\n");
        return 0;
    }
    Track track;
    track.setTags(GenericFormat().read(path));
    if (!track.tags()) {
        std::printf("unreadable\n");
        return 2;
    }
    auto *fix = new Fix(&track);
    if (how == QLatin1String("upper")) {
        fix->setTitle(track.tags()->title().toUpper());
    } else if (how == QLatin1String("grow")) {
        fix->setComment(QString(20000, QLatin1Char('c')));
    } else if (how == QLatin1String("cover") && argc == 4) {
        QFile image(QString::fromLocal8Bit(argv[3]));
        if (!image.open(QIODevice::ReadOnly)) {
            return 2;
        }
        Album *album = Album::create(QStringLiteral("sweep"));
        album->setTitle(track.tags()->albumString());
        album->setCoverArtData(image.readAll());
        fix->setAlbum(album);
        if (!fix->tagChange(QStringLiteral("coverArt"))->isChanged()) {
            return 2;
        }
    } else {
        return 2;
    }
    QStringList notes;
    WriteResult result = WriteResult::Failed;
    QString problem;
    {
        const WriteNotes::Scope scope([&](QtMsgType type, const QString &text) {
            notes << (type == QtInfoMsg ? QStringLiteral("info: ") : QStringLiteral("warning: ")) + text;
        });
        result = formatForFile(path)->write(path, fix, &problem);
    }
    const char *outcome = result == WriteResult::Written   ? "Written"
                          : result == WriteResult::Changed ? "Changed"
                                                           : "Failed";
    std::printf("outcome: %s\n", outcome);
    if (!problem.isEmpty()) {
        notes << QStringLiteral("problem: ") + problem;
    }
    for (const QString &note : notes) {
        std::printf("%s\n", note.simplified().toLocal8Bit().constData());
    }
    std::fflush(stdout);
    Album::deleteAll();
    return 0;
}
