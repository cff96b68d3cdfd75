/*
 * Makes test pictures, and small FLAC files with the command-line tools sox, flac and metaflac.
 * makeFlac writes a tone to a temporary WAV file beside the target and encodes it. When a picture
 * is given, it also writes the picture to a temporary PNG file and has metaflac embed it as the
 * front cover. Each temporary file is removed once its tool has run. run() is the only way the
 * tools are started here; it turns any failure into a warning and false.
 */
#include "picturefixture.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStringList>

namespace {

// Failure means the process did not finish within a minute, did not exit normally, or exited
// non-zero; the warning includes its standard error.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

} // namespace

QByteArray PictureFixture::pngBytes(const QColor &color, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool PictureFixture::makeFlac(const QString &path, const QByteArray &picture)
{
    const QString wav = path + QStringLiteral(".wav");
    // Half a second of a 440 Hz sine wave, 8 kHz mono, 16-bit, made from no input ("-n").
    if (!run(QStringLiteral("sox"),
             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
              QStringLiteral("0.5"), QStringLiteral("sine"), QStringLiteral("440")})) {
        return false;
    }
    const bool encoded = run(QStringLiteral("flac"), {QStringLiteral("--silent"), QStringLiteral("--force"),
                                                      QStringLiteral("-o"), path, wav});
    QFile::remove(wav);
    // Without a picture, the result is the encoding's alone.
    if (!encoded || picture.isEmpty()) {
        return encoded;
    }
    const QString image = path + QStringLiteral(".png");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size()) {
        qWarning() << "cannot write" << image;
        return false;
    }
    file.close();
    // Picture type 3 is the front cover in FLAC; the empty fields leave the description and the
    // dimensions to metaflac.
    const bool tagged = run(QStringLiteral("metaflac"),
                            {QStringLiteral("--import-picture-from=3|image/png|||") + image, path});
    QFile::remove(image);
    return tagged;
}
