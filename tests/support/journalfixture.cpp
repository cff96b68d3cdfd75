#include "journalfixture.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

bool beginJournal(const QString &path, long long newLength, const std::vector<WriteJournal::Range> &ranges,
                  const std::vector<QByteArray> &newBytes)
{
    const int descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    // The handle goes at once: a journal left so is one a kill left behind.
    const bool begun = bool(WriteJournal::begin(path, descriptor, newLength, ranges, &newBytes));
    close(descriptor);
    return begun;
}
