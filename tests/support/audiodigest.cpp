/*
 * Runs ffmpeg's md5 muxer on the file's decoded first audio stream and returns the digest line it
 * prints.
 */
#include "audiodigest.h"

#include <QProcess>
#include <QStringList>

QString audioMd5(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                  QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")});
    // A process that fails to start, runs past 60 s or exits nonzero gives an empty string.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        return QString();
    }
    return QString::fromLatin1(ffmpeg.readAllStandardOutput().trimmed());
}
