/*
 * Offers a newer version and carries the install through a download, a signature check and the
 * opening of the installer. The message page is rebuilt whenever the URL or key changes, so its
 * install button follows canInstall. Install switches to the download page and streams the reply
 * into a file inside a fresh private QTemporaryDir. After a 200 answer it fetches the same address
 * plus ".sig", verifies the whole file against that Ed25519 signature with libsodium, and keeps
 * the folder only then. Every failure goes through fail, which drops both transfers, deletes the
 * folder and shows the message on the download page.
 */
#include "app/updatedialog.h"

#include "app/downloadwidget.h"
#include "app/messagewidget.h"
#include "app/productpage.h"
#include "http/http.h"
#include "kit/icons.h"
#include "model/appconstants.h"
#include "platform/extra.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QStackedLayout>
#include <QTemporaryDir>

#include <sodium.h>

namespace {

// A detached signature is 64 bytes; anything much bigger is not one.
constexpr qint64 kMaxSignatureBytes = 1024;

} // namespace

// m_pageStack is made without a parent and is adopted by the dialog's layout once it is added
// below.
UpdateDialog::UpdateDialog(const QString &version, QWidget *parent)
    : QDialog(parent), m_offeredVersion(version), m_downloadUrl(Extra::installerDownloadUrl()),
      m_publicKey(configuredPublicKey()), m_pageStack(new QStackedLayout)
{
    setWindowModality(Qt::WindowModal);
    // Closing deletes the dialog, so the destructor's abandon also runs on close.
    setAttribute(Qt::WA_DeleteOnClose);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(15);
    auto *picture = new QLabel;
    picture->setPixmap(hiDpiPixmap(QStringLiteral(":/images/app.png")));
    layout->addWidget(picture, 0, Qt::AlignTop);
    layout->addLayout(m_pageStack, 1);
    rebuildMessagePage();
}

UpdateDialog::~UpdateDialog()
{
    abandon();
}

QByteArray UpdateDialog::configuredPublicKey()
{
    const QByteArray key = QByteArray::fromHex(QByteArrayLiteral(CORVALEN_UPDATE_PUBLIC_KEY));
    // A key of the wrong length, or hex that does not decode, becomes empty, and canInstall is
    // then false.
    return key.size() == crypto_sign_PUBLICKEYBYTES ? key : QByteArray();
}

void UpdateDialog::setDownloadUrl(const QUrl &url)
{
    m_downloadUrl = url;
    rebuildMessagePage();
}

void UpdateDialog::setPublicKey(const QByteArray &key)
{
    // Rebuilt so that the install button appears or disappears with the new key.
    m_publicKey = key.size() == crypto_sign_PUBLICKEYBYTES ? key : QByteArray();
    rebuildMessagePage();
}

bool UpdateDialog::canInstall() const
{
    return !m_publicKey.isEmpty() && isSafeFetchUrl(m_downloadUrl);
}

void UpdateDialog::rebuildMessagePage()
{
    if (m_messageWidget) {
        m_pageStack->removeWidget(m_messageWidget);
        delete m_messageWidget;
    }
    // The page is built with the install decision of this moment, and is put at index 0 so it
    // stays first in the stack.
    m_messageWidget = new MessageWidget(m_offeredVersion, canInstall());
    m_pageStack->insertWidget(0, m_messageWidget);
    m_pageStack->setCurrentWidget(m_messageWidget);
    connect(m_messageWidget->skipButton(), &QPushButton::clicked, this, &UpdateDialog::skipVersion);
    connect(m_messageWidget->remindButton(), &QPushButton::clicked, this, &QDialog::close);
    // Only an installable offer has an install button.
    if (m_messageWidget->installButton()) {
        connect(m_messageWidget->installButton(), &QPushButton::clicked, this, &UpdateDialog::downloadUpdate);
    }
}

void UpdateDialog::skipVersion()
{
    // Suppresses only this exact version string, which UpdateChecker::shouldOffer compares
    // against.
    QSettings().setValue(QStringLiteral("checkedVersion"), m_offeredVersion);
    close();
}

void UpdateDialog::downloadUpdate()
{
    // The download page is made once; later clicks reuse it along with its error and progress
    // connections.
    if (!m_downloadWidget) {
        m_downloadWidget = new DownloadWidget;
        connect(m_downloadWidget->buttonBox(), &QDialogButtonBox::rejected, this, &QDialog::close);
        connect(this, &UpdateDialog::updateError, m_downloadWidget, &DownloadWidget::setErrorMessage);
        connect(this, &UpdateDialog::progress, m_downloadWidget, &DownloadWidget::setProgress);
        m_pageStack->addWidget(m_downloadWidget);
    }
    m_pageStack->setCurrentWidget(m_downloadWidget);
    // A second click while a transfer runs, or after the installer was opened, only shows the
    // page.
    if (isDownloading() || m_opened) {
        return;
    }
    if (!canInstall()) {
        fail(tr("No update can be installed from here."));
        return;
    }
    // A folder only this user can enter, under a name nobody can guess.
    m_installerFile.close();
    // The file is closed before it is renamed below. Replacing the previous folder object removes
    // that folder, since its auto-removal is still on.
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') +
                                               AppConstants::lowerName() + QStringLiteral("-update-XXXXXX"));
    if (!m_folder->isValid()) {
        const QString reason = m_folder->errorString();
        m_folder.reset();
        fail(QStringLiteral("Error opening file: %1").arg(reason));
        return;
    }
    // The file is opened only when the first bytes arrive.
    m_installerFile.setFileName(m_folder->filePath(Extra::executableFileName()));
    emit progress(0);

    HttpRequest request;
    request.url = m_downloadUrl;
    m_downloadReply = Http::instance()->networkReply(request);
    if (!m_downloadReply) {
        return;
    }
    connect(m_downloadReply, &QNetworkReply::readyRead, this, &UpdateDialog::downloadReadyRead);
    connect(m_downloadReply, &QNetworkReply::errorOccurred, this, &UpdateDialog::error);
    connect(m_downloadReply, &QNetworkReply::downloadProgress, this, &UpdateDialog::downloadProgress);
    connect(m_downloadReply, &QNetworkReply::finished, this, &UpdateDialog::downloadFinished);
}

void UpdateDialog::downloadReadyRead()
{
    if (!m_downloadReply) {
        return;
    }
    // Opened once and then appended to; each readAll drains the reply, so every chunk is written
    // exactly once.
    if (!m_installerFile.isOpen() && !m_installerFile.open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("Error opening file: %1").arg(m_installerFile.errorString()));
        return;
    }
    if (m_installerFile.write(m_downloadReply->readAll()) == -1) {
        fail(m_installerFile.errorString());
    }
}

void UpdateDialog::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal > 0) {
        // For example, 5000000 of 20000000 bytes gives 25. A total of 0 or -1 (unknown) shows
        // nothing and avoids a division by zero.
        emit progress(static_cast<int>(bytesReceived * 100 / bytesTotal));
    }
}

void UpdateDialog::error(QNetworkReply::NetworkError)
{
    // A server's answer other than 200 is told by its reason phrase when it finishes.
    if (m_downloadReply && !m_downloadReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        fail(m_downloadReply->errorString());
    }
}

void UpdateDialog::downloadFinished()
{
    if (!m_downloadReply) {
        return;
    }
    // Without a status attribute the value reads as 0, which is also a failure.
    const int status = m_downloadReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        QString message = m_downloadReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (message.isEmpty()) {
            message = m_downloadReply->errorString();
        }
        fail(message);
        return;
    }
    // Drains bytes that came after the last readyRead. This can fail and clear the reply, hence
    // the check after it.
    downloadReadyRead();
    if (!m_downloadReply) {
        return;
    }
    // An empty body never emits readyRead. Opening here still creates the file, so verification
    // has something to read.
    if (!m_installerFile.isOpen() && !m_installerFile.open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("Error opening file: %1").arg(m_installerFile.errorString()));
        return;
    }
    // Closing flushes the file before verifySignature reopens it by name.
    m_installerFile.close();
    dropTransfer();
    emit progress(100);

    HttpRequest request;
    // The signature is a separate file, named by appending ".sig" to the download address.
    request.url = QUrl(m_downloadUrl.toString() + QStringLiteral(".sig"));
    m_signatureReply = Http::instance()->networkReply(request);
    if (!m_signatureReply) {
        fail(tr("The update could not be verified."));
        return;
    }
    connect(m_signatureReply, &QNetworkReply::readyRead, this, [this] {
        // Nothing is read until the transfer finishes, so bytesAvailable is everything received so
        // far; over 1024 bytes the transfer is cut short.
        if (m_signatureReply && m_signatureReply->bytesAvailable() > kMaxSignatureBytes) {
            dropSignatureTransfer();
            fail(tr("The update could not be verified: its signature is not valid."));
        }
    });
    connect(m_signatureReply, &QNetworkReply::finished, this, &UpdateDialog::signatureFinished);
}

void UpdateDialog::signatureFinished()
{
    if (!m_signatureReply) {
        return;
    }
    const int status = m_signatureReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Read before dropSignatureTransfer hands the reply to deleteLater.
    const QByteArray signature = m_signatureReply->readAll();
    const bool received = m_signatureReply->error() == QNetworkReply::NoError && status == 200;
    dropSignatureTransfer();
    if (!received) {
        fail(tr("The update could not be verified: its signature is missing."));
        return;
    }
    QString message;
    if (!verifySignature(signature, &message)) {
        fail(message);
        return;
    }
    // The installer must outlive this dialog and this process.
    m_folder->setAutoRemove(false);
    // Keeps abandon from removing the folder and stops downloadUpdate from starting again.
    m_opened = true;
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_installerFile.fileName()));
    // A connected receiver such as the main window saves and quits by itself; without one the
    // application quits directly.
    if (isSignalConnected(QMetaMethod::fromSignal(&UpdateDialog::quitRequested))) {
        emit quitRequested();
    } else {
        QCoreApplication::quit();
    }
}

bool UpdateDialog::verifySignature(const QByteArray &signature, QString *message)
{
    // sodium_init returns -1 only on failure; an earlier initialisation returns 1, which passes.
    if (sodium_init() < 0 || m_publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        *message = tr("The update could not be verified.");
        return false;
    }
    // A detached Ed25519 signature is exactly crypto_sign_BYTES raw bytes; any other size fails
    // before the file is read.
    if (signature.size() != crypto_sign_BYTES) {
        *message = tr("The update could not be verified: its signature is not valid.");
        return false;
    }
    QFile file(m_installerFile.fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        *message = QStringLiteral("Error opening file: %1").arg(file.errorString());
        return false;
    }
    // The whole installer is read into memory and checked in one call, which returns 0 only when
    // the signature matches these bytes under this key.
    const QByteArray bytes = file.readAll();
    const int result =
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(bytes.constData()),
                                    static_cast<unsigned long long>(bytes.size()),
                                    reinterpret_cast<const unsigned char *>(m_publicKey.constData()));
    if (result != 0) {
        *message = tr("The update could not be verified: its signature is not valid.");
        return false;
    }
    return true;
}

void UpdateDialog::fail(const QString &message)
{
    // Both replies are dropped first, so no late signal writes into the file or folder being
    // removed.
    dropTransfer();
    dropSignatureTransfer();
    // Nothing unverified stays behind.
    m_installerFile.close();
    if (m_folder) {
        m_folder->remove();
        m_folder.reset();
    }
    // Reaches the download page through the connection made in downloadUpdate.
    emit updateError(message);
}

void UpdateDialog::dropTransfer()
{
    if (!m_downloadReply) {
        return;
    }
    QNetworkReply *reply = m_downloadReply;
    m_downloadReply = nullptr;
    // Disconnected before aborting, so the abort's own finished or error signals do not re-enter
    // this dialog.
    disconnect(reply, nullptr, this, nullptr);
    // A reply in error is ending by itself; aborting it from its own error signal upsets it.
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError) {
        reply->abort();
    }
    // deleteLater, because this can run inside one of the reply's own signals.
    reply->deleteLater();
}

void UpdateDialog::dropSignatureTransfer()
{
    if (!m_signatureReply) {
        return;
    }
    QNetworkReply *reply = m_signatureReply;
    m_signatureReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // A reply in error is ending by itself; aborting it from its own error signal upsets it.
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError) {
        reply->abort();
    }
    reply->deleteLater();
}

void UpdateDialog::abandon()
{
    dropTransfer();
    dropSignatureTransfer();
    m_installerFile.close();
    // Once the installer is opened, its folder stays for the installer to use.
    if (m_folder && !m_opened) {
        m_folder->remove();
        m_folder.reset();
    }
}

void UpdateDialog::done(int result)
{
    // Closing the dialog ends the transfer and leaves no partial file behind.
    abandon();
    QDialog::done(result);
}
