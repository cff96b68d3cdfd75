// One write of a fix to the file named on the command line, for tests that
// watch or interrupt a write from outside the process (strace).

#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/tags.h"
#include "model/track.h"

#include <QCoreApplication>
#include <QString>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString how = QString::fromLatin1(argv[2]);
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
