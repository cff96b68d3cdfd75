#include "kit/style.h"

#include <QApplication>
#include <QFile>
#include <QFont>

namespace {

// The sheets are Latin-1 text; a sheet that cannot be read adds nothing.
QString readStyleSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray bytes = file.readAll();
    return QString::fromLatin1(bytes.constData(), qstrnlen(bytes.constData(), bytes.size()));
}

} // namespace

void setupApplicationStyle(QApplication *application)
{
    QString sheet = readStyleSheet(QStringLiteral(":/style.css"));
    sheet += readStyleSheet(QStringLiteral(":/common.css"));
    // "Segoe UI" is not on Linux; these come close to its metrics and the
    // install script provides the first two.
    QFont::insertSubstitutions(
        QStringLiteral("Segoe UI"),
        {QStringLiteral("Open Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 9));
    sheet += readStyleSheet(QStringLiteral(":/win.css"));
    application->setStyleSheet(sheet);
}
