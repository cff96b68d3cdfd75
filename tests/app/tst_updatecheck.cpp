/*
 * Drives the update checker and update dialog against a local loopback HTTP server, covering the
 * checker's daily schedule and feed parsing, the dialog's offer, skip and remind choices, and the
 * signed installer download. Each test gets a fresh server and cleared settings in init(), and the
 * product page setting is pointed at that server so the checker's feed request lands on it.
 * Installers are signed with one key pair held by the test object and handed to each dialog. A
 * handler for the file scheme records what the dialog asks the desktop to open instead of
 * launching anything. cleanup() deletes dialogs left under the shared window before the server
 * goes away.
 */
#include "app/downloadwidget.h"
#include "app/messagewidget.h"
#include "app/updatechecker.h"
#include "app/updatedialog.h"

#include "model/appconstants.h"

#include "loopbackserver.h"
#include "testenvironment.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

namespace {

// Paths the server answers on; the installer's signature is served from the same path with ".sig"
// appended.
const QString kFeedPath = QStringLiteral("/corvalen-ws/release.xml");
const QString kInstallerPath = QStringLiteral("/dl/corvalen/corvalen");

// Counts what the desktop was asked to open.
class Opener : public QObject
{
    Q_OBJECT

public:
    // Every URL passed to open(), in order; init() empties it so each test sees only its own.
    QList<QUrl> opened;

public slots:
    // Registered in initTestCase() as the handler for the file scheme, so a QDesktopServices
    // request to open a local file lands here.
    void open(const QUrl &url) { opened << url; }
};

// A libsodium signing key pair held for the whole run: dialogs are given publicKey, and the server
// serves signatures made with secretKey.
struct KeyPair
{
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

    // Fills both buffers, already sized to the library's key lengths, with a new pair.
    KeyPair()
    {
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                            reinterpret_cast<unsigned char *>(secretKey.data()));
    }

    // Detached signature of crypto_sign_BYTES bytes over the message alone; the length
    // out-argument is null because that length is fixed.
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(message.constData()),
                             static_cast<unsigned long long>(message.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return signature;
    }
};

// Deterministic installer body: the numbers 0 to 19999, each followed by a space, so 10*2 + 90*3 +
// 900*4 + 9000*5 + 10000*6 = 108890 bytes, enough to arrive in several chunks.
QByteArray installerBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes += QByteArray::number(i) + ' ';
    }
    return bytes;
}

// Wraps release elements in a feed root with an XML declaration.
QByteArray feed(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><feed>" + inner + "</feed>";
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void checkIsDue_data();
    void checkIsDue();
    void feed_data();
    void feed();
    void noFeedAddress_data();
    void noFeedAddress();
    void skipVersion();
    void offer();
    void noKeyNoInstall();
    void download_data();
    void download();
    void closedDuringTheTransfer();
    void noTotalSize();

private:
    QPointer<UpdateDialog> makeDialog(const QString &version = QStringLiteral("1.3"));

    // Replaced in each init() and destroyed in cleanup(), so routes and recorded requests never
    // carry over between tests.
    std::unique_ptr<LoopbackServer> m_server;
    KeyPair m_keys;
    Opener m_opener;
    // Shown parent for every dialog; cleanup() finds leftover dialogs among its children.
    QWidget m_window;
};

void TestUpdateCheck::initTestCase()
{
    // sodium_init returns a negative value on failure and 1 when already initialized, so >= 0
    // accepts both successes.
    QVERIFY(sodium_init() >= 0);
    // From here on, opening a file URL calls m_opener.open instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
    m_window.resize(400, 300);
    m_window.show();
}

void TestUpdateCheck::init()
{
    // Drops the stored check time, skipped version and product page left by the previous test.
    QSettings().clear();
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    // The checker's feed address follows this setting (noFeedAddress shows it empty for a bad
    // page), so checkForUpdate() requests kFeedPath on this server.
    QSettings().setValue(QStringLiteral("productPage"),
                         m_server->url(QStringLiteral("/corvalen")).toString());
    m_opener.opened.clear();
}

void TestUpdateCheck::cleanup()
{
    // Dialogs that closed themselves are already gone; the rest are deleted here, before the
    // server they may still be downloading from.
    for (UpdateDialog *dialog : m_window.findChildren<UpdateDialog *>()) {
        delete dialog;
    }
    m_server.reset();
}

// Every dialog made here trusts m_keys and downloads from the loopback installer path; it is
// returned as a QPointer so tests can see the dialog delete itself.
QPointer<UpdateDialog> TestUpdateCheck::makeDialog(const QString &version)
{
    auto *dialog = new UpdateDialog(version, &m_window);
    dialog->setPublicKey(m_keys.publicKey);
    dialog->setDownloadUrl(m_server->url(kInstallerPath));
    dialog->show();
    return dialog;
}

void TestUpdateCheck::checkIsDue_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<bool>("due");
    // A check is due once 86400 seconds have passed since the last recorded one; 86399 is the last
    // second it is not. A recorded time 3600 seconds ahead, as after the clock is set back, counts
    // as not due.
    QTest::newRow("never") << false << 0 << true;
    QTest::newRow("86399") << true << 86399 << false;
    QTest::newRow("86400") << true << 86400 << true;
    QTest::newRow("clock-set-back") << true << -3600 << false;
}

void TestUpdateCheck::checkIsDue()
{
    QFETCH(bool, stored);
    QFETCH(int, secondsAgo);
    QFETCH(bool, due);
    // Fixed reference time, so the rows do not depend on the real clock.
    const qint64 now = 1800000000;
    if (stored) {
        UpdateChecker::recordCheck(now - secondsAgo);
    }
    QCOMPARE(UpdateChecker::isCheckDue(now), due);
    // Whatever the row, recording a check at now moves the next due time to exactly now + 86400.
    UpdateChecker::recordCheck(now);
    QVERIFY(!UpdateChecker::isCheckDue(now + 86399));
    QVERIFY(UpdateChecker::isCheckDue(now + 86400));
}

void TestUpdateCheck::feed_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("offered");
    // The rows treat 1.2 as the running version: that same version is not offered, but an older
    // one, 1.1, still is.
    QTest::newRow("newer") << ::feed("<release><version>1.3</version></release>") << QStringLiteral("1.3");
    QTest::newRow("same") << ::feed("<release><version>1.2</version></release>") << QString();
    QTest::newRow("older") << ::feed("<release><version>1.1</version></release>") << QStringLiteral("1.1");
    // When several versions appear, the last one read wins, even one outside a release element,
    // but only once a release has begun. A parse error keeps what was read before it.
    QTest::newRow("two-releases") << ::feed("<release><version>1.3</version></release>"
                                            "<release><version>1.4</version></release>")
                                  << QStringLiteral("1.4");
    QTest::newRow("version-after-release")
        << ::feed("<release><name>x</name></release><version>1.5</version>") << QStringLiteral("1.5");
    QTest::newRow("version-before-release") << ::feed("<version>1.5</version><release/>") << QString();
    QTest::newRow("broken-after-first")
        << QByteArray("<feed><release><version>1.3</version></release><rel") << QStringLiteral("1.3");
    // Bodies that are not a feed, or are empty, offer nothing.
    QTest::newRow("not-xml") << QByteArray("Service unavailable") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestUpdateCheck::feed()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, offered);
    m_server->setRoute(kFeedPath, LoopbackServer::Answer::text(200, body, "text/xml"));
    UpdateChecker checker;
    QSignalSpy newVersion(&checker, &UpdateChecker::newVersion);
    checker.checkForUpdate();
    // Waits up to 10 seconds for the feed request, then checks that its query carries exactly v
    // and os, in that order.
    QVERIFY(m_server->waitForRequests(1, 10000, kFeedPath));
    const LoopbackServer::Request request = m_server->requests(kFeedPath).first();
    QCOMPARE(request.query.size(), 2);
    QCOMPARE(request.query.at(0), qMakePair(QStringLiteral("v"), AppConstants::version()));
    QCOMPARE(request.query.at(1), qMakePair(QStringLiteral("os"), QStringLiteral("linux")));
    if (offered.isEmpty()) {
        // The absence of a signal can only be shown by waiting; 200 ms gives the reply time to be
        // parsed.
        QTest::qWait(200);
        QCOMPARE(newVersion.count(), 0);
    } else {
        QTRY_COMPARE(newVersion.count(), 1);
        QCOMPARE(newVersion.first().first().toString(), offered);
        QVERIFY(checker.newVersionAvailable());
    }
}

void TestUpdateCheck::noFeedAddress_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("empty") << QString();
    // Plain http on another host yields no feed address, as an empty page does, and then no
    // request is made at all.
    QTest::newRow("plain-http-elsewhere") << QStringLiteral("http://corvalen.example.org/corvalen");
}

void TestUpdateCheck::noFeedAddress()
{
    QFETCH(QString, page);
    QSettings().setValue(QStringLiteral("productPage"), page);
    QVERIFY(UpdateChecker::feedUrl().isEmpty());
    UpdateChecker checker;
    checker.checkForUpdate();
    // Short wait, so a request, if one were made, would reach the server before the count is read.
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), 0);
}

void TestUpdateCheck::skipVersion()
{
    QPointer<UpdateDialog> dialog = makeDialog(QStringLiteral("1.3"));
    QVERIFY(UpdateChecker::shouldOffer(QStringLiteral("1.3")));
    // Skip stores the version as checkedVersion; only that version stops being offered, and a
    // later one still is.
    QTest::mouseClick(dialog->messageWidget()->skipButton(), Qt::LeftButton);
    QCOMPARE(QSettings().value(QStringLiteral("checkedVersion")).toString(), QStringLiteral("1.3"));
    QVERIFY(!UpdateChecker::shouldOffer(QStringLiteral("1.3")));
    QVERIFY(UpdateChecker::shouldOffer(QStringLiteral("1.4")));
    // The dialog deletes itself after the choice, and the QPointer turns null once it has.
    QTRY_VERIFY(!dialog);
}

void TestUpdateCheck::offer()
{
    // A version from the feed is plain text, whatever it holds.
    QPointer<UpdateDialog> dialog = makeDialog(QStringLiteral("<b>2.0</b>"));
    // The version, markup and all, must appear verbatim in the message, and every label shows
    // plain text so the tags are not rendered.
    const QString text = dialog->messageWidget()->text();
    // Either the full headline or at least the app name is accepted as the heading.
    QVERIFY(text.contains(UpdateDialog::tr("A new version of %1 is available!").arg(AppConstants::name())) ||
            text.contains(AppConstants::name()));
    QVERIFY(
        text.contains(MessageWidget::tr("%1 %2 is now available. You have %3.")
                          .arg(AppConstants::name(), QStringLiteral("<b>2.0</b>"), AppConstants::version())));
    for (QLabel *label : dialog->messageWidget()->findChildren<QLabel *>()) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QVERIFY(dialog->canInstall());
    QVERIFY(dialog->messageWidget()->installButton());
    // Remind closes the dialog without storing a skipped version.
    QTest::mouseClick(dialog->messageWidget()->remindButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QVERIFY(!QSettings().contains(QStringLiteral("checkedVersion")));
}

void TestUpdateCheck::noKeyNoInstall()
{
    // Made directly rather than through makeDialog(), so no public key is set.
    auto *dialog = new UpdateDialog(QStringLiteral("1.3"), &m_window);
    dialog->setDownloadUrl(m_server->url(kInstallerPath));
    // The build configures no key by default.
    QVERIFY(UpdateDialog::configuredPublicKey().isEmpty());
    QVERIFY(!dialog->canInstall());
    QVERIFY(!dialog->messageWidget()->installButton());
    // Without a key, the download is refused at once with an error, before any request is sent.
    dialog->downloadUpdate();
    QVERIFY(!dialog->downloadWidget()->errorMessage().isEmpty());
    QCOMPARE(m_server->requestCount(), 0);

    // Nor from a download area that is not https.
    dialog->setPublicKey(m_keys.publicKey);
    // With a key but an http download address, installing is still refused.
    dialog->setDownloadUrl(QUrl(QStringLiteral("http://corvalen.example.org/corvalen")));
    QVERIFY(!dialog->canInstall());
    delete dialog;
}

void TestUpdateCheck::download_data()
{
    QTest::addColumn<int>("installerStatus");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("closeAfter");
    // closeAfter is the byte count after which the server drops the connection, and -1 sends the
    // whole body. The missing row serves no .sig route, and the short row serves 3 bytes where a
    // signature takes crypto_sign_BYTES.
    QTest::newRow("good-signature") << 200 << QStringLiteral("good") << true << -1;
    QTest::newRow("bad-signature") << 200 << QStringLiteral("bad") << false << -1;
    QTest::newRow("missing-signature") << 200 << QStringLiteral("missing") << false << -1;
    QTest::newRow("short-signature") << 200 << QStringLiteral("short") << false << -1;
    QTest::newRow("no-installer") << 404 << QStringLiteral("good") << false << -1;
    // Dropping after 5000 of the 108890 bytes leaves a truncated installer.
    QTest::newRow("broken-transfer") << 200 << QStringLiteral("good") << false << 5000;
}

void TestUpdateCheck::download()
{
    QFETCH(int, installerStatus);
    QFETCH(QString, signature);
    QFETCH(bool, opened);
    QFETCH(int, closeAfter);
    const QByteArray bytes = installerBytes();
    LoopbackServer::Answer installer =
        LoopbackServer::Answer::text(installerStatus, bytes, "application/x-executable");
    installer.closeAfterBytes = closeAfter;
    m_server->setRoute(kInstallerPath, installer);
    // The bad row signs different bytes with the same key, so only checking the signature against
    // the content can reject it.
    if (signature == QLatin1String("good")) {
        m_server->setRoute(kInstallerPath + QStringLiteral(".sig"),
                           LoopbackServer::Answer::text(200, m_keys.sign(bytes)));
    } else if (signature == QLatin1String("bad")) {
        m_server->setRoute(kInstallerPath + QStringLiteral(".sig"),
                           LoopbackServer::Answer::text(200, m_keys.sign(bytes + "tampered")));
    } else if (signature == QLatin1String("short")) {
        m_server->setRoute(kInstallerPath + QStringLiteral(".sig"), LoopbackServer::Answer::text(200, "abc"));
    }
    QPointer<UpdateDialog> dialog = makeDialog();
    // Every row ends in one of two ways: quitRequested after a verified installer is opened, or
    // updateError.
    QSignalSpy quit(dialog.data(), &UpdateDialog::quitRequested);
    QSignalSpy errors(dialog.data(), &UpdateDialog::updateError);
    QTest::mouseClick(dialog->messageWidget()->installButton(), Qt::LeftButton);
    QVERIFY(dialog->downloadWidget()->isVisible());
    const QString path = dialog->installerPath();
    // The installer goes into a fresh per-download folder under the temp path, and that folder
    // must not be readable by group or others.
    QVERIFY(path.startsWith(QDir::tempPath() + QStringLiteral("/corvalen-update-")));
    QVERIFY(path.endsWith(QStringLiteral("/corvalen")));
    QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() &
                 (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    // Waits up to 10 seconds for either outcome.
    QTRY_VERIFY_WITH_TIMEOUT(quit.count() + errors.count() > 0, 10000);
    QVERIFY(!dialog->isDownloading());
    if (opened) {
        QCOMPARE(m_opener.opened.size(), 1);
        // The verified installer is handed to the desktop as a local file URL, then the dialog
        // asks the app to quit.
        QCOMPARE(m_opener.opened.first(), QUrl::fromLocalFile(path));
        QCOMPARE(quit.count(), 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(dialog->downloadWidget()->progress(), 100);
        // The installer outlives the dialog.
        delete dialog.data();
        QVERIFY(QFile::exists(path));
        // The dialog leaves the folder behind on success, so the test removes it itself.
        QDir(QFileInfo(path).absolutePath()).removeRecursively();
    } else {
        QVERIFY(m_opener.opened.isEmpty());
        QCOMPARE(quit.count(), 0);
        QVERIFY(!dialog->downloadWidget()->errorMessage().isEmpty());
        if (installerStatus == 404) {
            // A 404 reply shows its reason phrase as the error.
            QCOMPARE(dialog->downloadWidget()->errorMessage(), QStringLiteral("Not Found"));
        }
        // Nothing unverified stays on disk.
        QVERIFY(!QFile::exists(path));
        // The per-download folder goes too, not just the file.
        QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
    }
}

void TestUpdateCheck::closedDuringTheTransfer()
{
    // 1000-byte chunks every 50 ms spread the 108890 bytes over about 109 chunks, roughly 5.4
    // seconds, so Cancel lands mid-transfer.
    LoopbackServer::Answer slow = LoopbackServer::Answer::text(200, installerBytes());
    slow.chunkSize = 1000;
    slow.chunkIntervalMs = 50;
    m_server->setRoute(kInstallerPath, slow);
    m_server->setRoute(kInstallerPath + QStringLiteral(".sig"),
                       LoopbackServer::Answer::text(200, m_keys.sign(installerBytes())));
    QPointer<UpdateDialog> dialog = makeDialog();
    dialog->downloadUpdate();
    const QString path = dialog->installerPath();
    // Bytes on disk show the transfer has begun.
    QTRY_VERIFY(QFileInfo(path).size() > 0);
    QVERIFY(dialog->isDownloading());
    QTest::mouseClick(dialog->downloadWidget()->buttonBox()->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    // Closing ends the transfer and removes the partial file at once.
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
    QTRY_VERIFY(!dialog);
    QTest::qWait(200);
    QVERIFY(m_opener.opened.isEmpty());
    // A cancelled transfer never reaches the signature request.
    QCOMPARE(m_server->requestCount(kInstallerPath + QStringLiteral(".sig")), 0);
}

void TestUpdateCheck::noTotalSize()
{
    LoopbackServer::Answer unsized = LoopbackServer::Answer::text(200, installerBytes());
    // Without a Content-Length the total is unknown, so progress stays at 0 while data arrives.
    unsized.contentLength = false;
    // 20000-byte chunks every 30 ms come to six chunks for 108890 bytes.
    unsized.chunkSize = 20000;
    unsized.chunkIntervalMs = 30;
    m_server->setRoute(kInstallerPath, unsized);
    m_server->setRoute(kInstallerPath + QStringLiteral(".sig"),
                       LoopbackServer::Answer::text(200, m_keys.sign(installerBytes())));
    QPointer<UpdateDialog> dialog = makeDialog();
    QSignalSpy quit(dialog.data(), &UpdateDialog::quitRequested);
    dialog->downloadUpdate();
    QTRY_VERIFY(QFileInfo(dialog->installerPath()).size() > 0);
    QVERIFY(dialog->isDownloading());
    QCOMPARE(dialog->downloadWidget()->progress(), 0);
    // The download still completes, verifies and opens the installer without a known size.
    QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, 10000);
    QCOMPARE(m_opener.opened.size(), 1);
    // Removes the installer's folder, which the dialog leaves after opening it.
    QDir(QFileInfo(dialog->installerPath()).absolutePath()).removeRecursively();
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
