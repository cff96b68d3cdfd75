#pragma once

#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QNetworkReply>
#include <QUrl>

#include <memory>

class DownloadWidget;
class MessageWidget;
class QStackedLayout;
class QTemporaryDir;

// Offers a newer version and, when asked, downloads its installer into a
// private folder, checks its detached Ed25519 signature and opens it.
// Nothing is opened whose signature is missing or wrong, and nothing is
// offered for installing when no public key or download area is configured.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(const QString &version, QWidget *parent = nullptr);
    // Aborts a transfer still running; a file not opened is removed with its folder.
    ~UpdateDialog() override;

    // The key the build was configured with: 32 bytes, or empty.
    static QByteArray configuredPublicKey();

    // Both default to the build's settings (the download area, the public key);
    // set before the dialog is shown.
    void setDownloadUrl(const QUrl &url);
    void setPublicKey(const QByteArray &key);
    bool canInstall() const;

    MessageWidget *messageWidget() const { return m_messageWidget; }
    DownloadWidget *downloadWidget() const { return m_downloadWidget; }
    QString installerPath() const { return m_installerFile.fileName(); }
    bool isDownloading() const { return m_downloadReply || m_signatureReply; }

    void done(int result) override;

signals:
    void updateError(const QString &message);
    void progress(int percent);
    // The installer is open: the main window saves its settings and quits.
    void quitRequested();

public slots:
    void downloadUpdate();
    void skipVersion();
    void downloadReadyRead();
    void error(QNetworkReply::NetworkError code);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();

private:
    void fail(const QString &message);
    void dropTransfer();
    void dropSignatureTransfer();
    void signatureFinished();
    bool verifySignature(const QByteArray &signature, QString *message);
    void abandon();
    void rebuildMessagePage();

    QString m_offeredVersion;
    QUrl m_downloadUrl;
    QByteArray m_publicKey;
    MessageWidget *m_messageWidget = nullptr;
    DownloadWidget *m_downloadWidget = nullptr;
    QStackedLayout *m_pageStack;
    QNetworkReply *m_downloadReply = nullptr;
    QNetworkReply *m_signatureReply = nullptr;
    std::unique_ptr<QTemporaryDir> m_folder;
    QFile m_installerFile;
    bool m_opened = false;
};
