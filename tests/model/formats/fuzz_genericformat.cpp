// libFuzzer target: the tag reader and the cover reader on mutated audio
// files. The fixtures are made first and handed to libFuzzer as seeds.

#include "model/formats/coverart.h"
#include "model/formats/genericformat.h"
#include "model/tags.h"

#include "audiofixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QString s_workDir;

// The suffixes under which an input is worth reading: TagLib picks the file
// class by suffix, so a mutated FLAC file is best read as .flac.
QStringList suffixesFor(const QByteArray &data)
{
    static const QStringList all = {QStringLiteral("mp3"),  QStringLiteral("flac"), QStringLiteral("ogg"),
                                    QStringLiteral("opus"), QStringLiteral("oga"),  QStringLiteral("m4a"),
                                    QStringLiteral("ape"),  QStringLiteral("mpc"),  QStringLiteral("wv"),
                                    QStringLiteral("tta"),  QStringLiteral("wma")};
    if (data.startsWith("ID3")) {
        return {QStringLiteral("mp3"), QStringLiteral("tta")};
    }
    if (data.startsWith("fLaC")) {
        return {QStringLiteral("flac")};
    }
    if (data.startsWith("OggS")) {
        return {QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("oga")};
    }
    if (data.mid(4, 4) == "ftyp") {
        return {QStringLiteral("m4a")};
    }
    if (data.startsWith("MAC ")) {
        return {QStringLiteral("ape")};
    }
    if (data.startsWith("MPCK") || data.startsWith("MP+")) {
        return {QStringLiteral("mpc")};
    }
    if (data.startsWith("wvpk")) {
        return {QStringLiteral("wv")};
    }
    if (data.startsWith("TTA1")) {
        return {QStringLiteral("tta")};
    }
    if (data.startsWith("\x30\x26\xB2\x75")) {
        return {QStringLiteral("wma")};
    }
    return {all.at(data.isEmpty() ? 0 : uchar(data.at(0)) % all.size())};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!AudioFixtures::ensureMade()) {
        std::fprintf(stderr, "fixtures: %s\n", qPrintable(AudioFixtures::errorString()));
        std::abort();
    }
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/corvalen-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::abort();
    }
    s_workDir = QString::fromLocal8Bit(pattern);
    // Each input's file goes after its run; the folder goes when the fuzzer ends.
    std::atexit([] { QDir().rmdir(s_workDir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), int(size));
    for (const QString &suffix : suffixesFor(data)) {
        const QString path = s_workDir + QStringLiteral("/input.") + suffix;
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
                std::abort();
            }
        }
        std::unique_ptr<Tags> tags(GenericFormat().read(path));
        if (tags) {
            // Touch every value so that a bad text conversion shows.
            (void)tags->toString().size();
            (void)tags->lyrics().size();
            (void)tags->comment().size();
        }
        (void)embeddedPictureData(path).size();
        QFile::remove(path);
    }
    return 0;
}
