/*
 * Tests the preferences page and the about page by hosting each in a real main window with its
 * tool bar and driving them with simulated clicks and keystrokes. Every test starts from cleared
 * settings. The tests check that the option check boxes follow Option::all() in order and both
 * ways, and that each change reaches QSettings and the file on disk at once. They check that the
 * key fields feed both the ServiceConfig getters and the requests the services build, and that a
 * Core run locks the whole page. The page must tag its boxes with an "option" property and name
 * its key fields after their settings keys, because the helpers below find widgets only that way.
 */
#include "app/aboutview.h"
#include "app/preferencesview.h"

#include "http/http.h"
#include "model/appconstants.h"
#include "model/option.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "services/acoustid.h"
#include "services/serviceconfig.h"
#include "services/servicehttp.h"

#include "filebytes.h"
#include "loopbackserver.h"
#include "replycollector.h"
#include "testenvironment.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolBar>
#include <QtTest>

namespace {

// Puts a page in a shown main window together with its tool bar, so visibility, focus and tool-bar
// actions behave as they would in the application.
template <typename Page> struct Host
{
    QMainWindow window;
    // Created with new and handed to setCentralWidget in the constructor, which reparents it, so
    // the window deletes it; nothing here deletes it.
    Page *page = new Page;

    Host()
    {
        window.setCentralWidget(page);
        window.addToolBar(page->toolBar());
        // The page's tool bar is shown explicitly after being added, so its actions are visible
        // along with the window.
        page->toolBar()->show();
        window.resize(640, 600);
        // Shown at once, because isVisible checks in the tests are false for widgets of a hidden
        // window.
        window.show();
    }
};

// The order comes from how the page parents its boxes; rowsFollowTheOptions compares it index by
// index with Option::all(), so that order must match.
QList<QCheckBox *> optionBoxes(QWidget *page)
{
    return page->findChildren<QCheckBox *>();
}

// Linear search on the "option" dynamic property; returns nullptr when no box carries the key, so
// callers check the result before using it.
QCheckBox *boxFor(QWidget *page, const QString &key)
{
    for (QCheckBox *box : optionBoxes(page)) {
        if (box->property("option").toString() == key) {
            return box;
        }
    }
    return nullptr;
}

// Key fields are looked up by object name, which must equal the QSettings key they store.
QLineEdit *keyField(QWidget *page, const QString &setting)
{
    return page->findChild<QLineEdit *>(setting);
}

// Reads the raw bytes of the settings file, so a match shows the value was written to disk and not
// only held by a QSettings object.
QByteArray settingsFile()
{
    return fileBytes(QSettings().fileName());
}

} // namespace

class TestPreferencesView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rowsFollowTheOptions();
    void changeIsStoredAtOnce();
    void restoreDefaults();
    void optionChangedElsewhere();
    void keyTypedIsStored_data();
    void keyTypedIsStored();
    void keysTypedReachTheLookups();
    void keysShowTheSettingsFile();
    void lockedWhileARunWorks();
    void resultsKeepTheirRunsOptions();
    void backIsDone();
    void aboutText();
    void aboutWithoutProductPage();
};

void TestPreferencesView::init()
{
    // Runs before every test, so options start at their defaults and no key or folder leaks in
    // from an earlier test.
    QSettings().clear();
}

void TestPreferencesView::rowsFollowTheOptions()
{
    Host<PreferencesView> host;
    const QList<QCheckBox *> boxes = optionBoxes(host.page);
    // Both counts are pinned, so an option added without a row, or a row without an option, fails
    // here.
    QCOMPARE(boxes.size(), 6);
    QCOMPARE(Option::all().size(), 6);
    for (int i = 0; i < boxes.size(); ++i) {
        const Option *option = Option::all().at(i);
        QCOMPARE(boxes.at(i)->property("option").toString(), option->key());
        QCOMPARE(boxes.at(i)->text(), option->title());
        QCOMPARE(boxes.at(i)->isChecked(), option->value());
        // Each box must sit in a parent that carries the "optionContainer" property.
        QVERIFY(boxes.at(i)->parentWidget()->property("optionContainer").toBool());
    }
}

void TestPreferencesView::changeIsStoredAtOnce()
{
    Host<PreferencesView> host;
    QCheckBox *duplicates = boxFor(host.page, QStringLiteral("duplicates"));
    QVERIFY(duplicates);
    // Forces the box on first, so the click below always turns it off whatever the default is.
    if (!duplicates->isChecked()) {
        Option::forKey(QStringLiteral("duplicates"))->setValue(true);
    }
    // Setting the option from code must already check the box, without any action on the page.
    QVERIFY(duplicates->isChecked());
    // The click lands 5 pixels from the left edge at mid-height, inside the indicator and label
    // area, which a click at the centre of a wide box could miss.
    QTest::mouseClick(duplicates, Qt::LeftButton, {}, QPoint(5, duplicates->height() / 2));
    QVERIFY(!duplicates->isChecked());
    QCOMPARE(Option::forKey(QStringLiteral("duplicates"))->value(), false);
    // On disk already, so a restart finds it.
    QVERIFY(settingsFile().contains("duplicates=false"));
}

void TestPreferencesView::restoreDefaults()
{
    // A setting that is not an option, seeded to show that the reset leaves it alone.
    QSettings().setValue(QStringLiteral("lastFolder"), QStringLiteral("/music"));
    for (Option *option : Option::all()) {
        // Every option is flipped away from its default, so each box has something to restore.
        option->setValue(!option->defaultValue());
    }
    Host<PreferencesView> host;
    for (Option *option : Option::all()) {
        QCOMPARE(boxFor(host.page, option->key())->isChecked(), !option->defaultValue());
    }
    // Takes the first push button found, so the reset button must be the only one, or the first
    // one, on the page.
    QPushButton *reset = host.page->findChild<QPushButton *>();
    QCOMPARE(reset->text(), PreferencesView::tr("Restore Defaults"));
    QTest::mouseClick(reset, Qt::LeftButton);
    QSettings settings;
    for (Option *option : Option::all()) {
        QCOMPARE(boxFor(host.page, option->key())->isChecked(), option->defaultValue());
        // Restoring removes the keys from the settings rather than writing the default values.
        QVERIFY(!settings.contains(option->key()));
    }
    // Nothing but the six options is touched.
    QCOMPARE(settings.value(QStringLiteral("lastFolder")).toString(), QStringLiteral("/music"));
}

void TestPreferencesView::optionChangedElsewhere()
{
    Host<PreferencesView> host;
    Option *option = Option::all().first();
    // Changed from outside the page; the box must follow with no call to the page.
    option->setValue(!option->value());
    QCOMPARE(boxFor(host.page, option->key())->isChecked(), option->value());
}

using Credential = QString (*)();
// Registers the getter pointer type so a data row can carry the ServiceConfig function that
// reports the key in force.
Q_DECLARE_METATYPE(Credential)

void TestPreferencesView::keyTypedIsStored_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<Credential>("inForce");
    // Each row gives the settings key, which is also the field's object name, the label caption,
    // and the getter that must return what was typed.
    QTest::newRow("AcoustID") << "acoustIdClientKey"
                              << "AcoustID client key" << Credential(ServiceConfig::acoustIdClientKey);
    QTest::newRow("Last.fm") << "lastFmApiKey"
                             << "Last.fm API key" << Credential(ServiceConfig::lastFmApiKey);
    QTest::newRow("Discogs key") << "discogsKey"
                                 << "Discogs consumer key" << Credential(ServiceConfig::discogsKey);
    QTest::newRow("Discogs secret") << "discogsSecret"
                                    << "Discogs consumer secret" << Credential(ServiceConfig::discogsSecret);
}

// A key typed into its field is the setting at once, as the file holds it for the next start;
// emptied, the setting goes.
void TestPreferencesView::keyTypedIsStored()
{
    QFETCH(QString, setting);
    QFETCH(QString, caption);
    QFETCH(Credential, inForce);
    Host<PreferencesView> host;
    // Waits for activation so that setFocus and the key clicks below reach the field.
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    QLineEdit *field = keyField(host.page, setting);
    QVERIFY(field);
    // Empty at the start because init cleared every setting.
    QCOMPARE(field->text(), QString());
    QVERIFY(field->isVisible());
    // An application key is read back against the service's page: shown as typed.
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QLabel *label = nullptr;
    // The caption is found through the label whose buddy is this field; if several match, the last
    // one wins.
    for (QLabel *candidate : host.page->findChildren<QLabel *>()) {
        if (candidate->buddy() == field) {
            label = candidate;
        }
    }
    QVERIFY(label);
    QCOMPARE(label->text(), caption);

    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    // One key event is sent per character, so the page must store the text on every edit for the
    // full value to be in the settings afterwards.
    QTest::keyClicks(field, QStringLiteral("Ab12Cd34"));
    QCOMPARE(QSettings().value(setting).toString(), QStringLiteral("Ab12Cd34"));
    QCOMPARE(inForce(), QStringLiteral("Ab12Cd34"));
    QVERIFY(settingsFile().contains(setting.toLatin1() + "=Ab12Cd34"));

    // Select all and then Backspace empty the field; an empty field removes the key rather than
    // storing an empty string, and the getter then returns empty.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(!QSettings().contains(setting));
    QCOMPARE(inForce(), QString());
}

// What the fields hold is what the next lookups send.
void TestPreferencesView::keysTypedReachTheLookups()
{
    Host<PreferencesView> host;
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    // Three of the four fields are filled; the Last.fm key plays no part in these two lookups.
    const std::pair<const char *, const char *> typed[] = {{"acoustIdClientKey", "Typed0Id"},
                                                           {"discogsKey", "TypedConsumerKey"},
                                                           {"discogsSecret", "TypedConsumerSecret"}};
    for (const auto &[setting, text] : typed) {
        QLineEdit *field = keyField(host.page, QLatin1String(setting));
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, QLatin1String(text));
    }
    // Only builds the request, without sending it; its body must start with the typed client id.
    const HttpRequest lookup = AcoustID::instance()->lookupRequest({QStringLiteral("AQAA"), 120});
    QVERIFY2(lookup.body.startsWith("client=Typed0Id&"), lookup.body.constData());

    LoopbackServer discogs;
    discogs.setRoute(QStringLiteral("/database/search"), LoopbackServer::Answer::text(200, "{}"));
    // Emptied before the request is made, so the single request counted below goes straight to the
    // loopback server.
    QSettings().setValue(QStringLiteral("remoteCacheUrl"), QString());
    ReplyCollector reply(discogsHttp()->get(discogs.url(QStringLiteral("/database/search?q=typed"))));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(discogs.requestCount(), 1);
    // The header carries the consumer key and secret exactly as typed into the two fields.
    QCOMPARE(discogs.requests().first().header("Authorization"),
             QByteArray("Discogs key=TypedConsumerKey, secret=TypedConsumerSecret"));

    // Typed anew before a later run: that one sends the new key and credentials.
    for (const auto &[setting, text] : typed) {
        QLineEdit *field = keyField(host.page, QLatin1String(setting));
        // End followed by "2" appends to each value, for example Typed0Id becomes Typed0Id2, so
        // the later requests prove the fields are read again rather than remembered.
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, QStringLiteral("2"));
    }
    QVERIFY(AcoustID::instance()
                ->lookupRequest({QStringLiteral("AQAA"), 120})
                .body.startsWith("client=Typed0Id2&"));
    ReplyCollector again(discogsHttp()->get(discogs.url(QStringLiteral("/database/search?q=again"))));
    QVERIFY(again.waitForFinished());
    // Two requests in all, one per search.
    QCOMPARE(discogs.requestCount(), 2);
    QCOMPARE(discogs.requests().last().header("Authorization"),
             QByteArray("Discogs key=TypedConsumerKey2, secret=TypedConsumerSecret2"));
}

// The page says where the keys are kept, and shows what the file holds when it appears.
void TestPreferencesView::keysShowTheSettingsFile()
{
    Host<PreferencesView> host;
    // Exposure is enough here, since only visibility is checked and no keys are typed.
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    bool named = false;
    for (QLabel *label : host.page->findChildren<QLabel *>()) {
        // Some visible label must name the path of the settings file.
        named = named || (label->isVisible() && label->text().contains(QSettings().fileName()));
    }
    QVERIFY(named);
    // Written behind the page's back, with a space on each side.
    QSettings().setValue(QStringLiteral("lastFmApiKey"),
                         QStringLiteral(" 0123456789abcdef0123456789abcdef "));
    // appear() reloads the fields from the settings; the text shown is trimmed, 34 characters in
    // the setting become 32.
    host.page->appear();
    QCOMPARE(keyField(host.page, QStringLiteral("lastFmApiKey"))->text(),
             QStringLiteral("0123456789abcdef0123456789abcdef"));
}

void TestPreferencesView::lockedWhileARunWorks()
{
    Core *core = Core::instance();
    // The run begins before the page exists, so the page must start locked.
    core->beginRun();
    Host<PreferencesView> host;
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    QCheckBox *art = boxFor(host.page, QStringLiteral("albumart"));
    QVERIFY(art);
    auto *reset = host.page->findChild<QPushButton *>();
    QVERIFY(reset);
    QLabel *note = nullptr;
    for (QLabel *label : host.page->findChildren<QLabel *>()) {
        if (label->text().contains(QStringLiteral("when the run has finished"))) {
            note = label;
        }
    }
    QVERIFY(note && note->isVisible());
    for (QCheckBox *box : optionBoxes(host.page)) {
        QVERIFY(!box->isEnabled());
    }
    // The keys too: a run reads them as it goes.
    const QList<QLineEdit *> fields = host.page->findChildren<QLineEdit *>();
    // Four key fields, the same four as the rows of keyTypedIsStored.
    QCOMPARE(fields.size(), 4);
    for (QLineEdit *field : fields) {
        QVERIFY(!field->isEnabled());
    }
    QVERIFY(!reset->isEnabled());
    // A click on a disabled box changes nothing: the box stays checked and the option stays true.
    QTest::mouseClick(art, Qt::LeftButton);
    QVERIFY(art->isChecked());
    QVERIFY(Option::forKey(QStringLiteral("albumart"))->value());

    core->endRun();
    // QTRY_VERIFY polls, because the unlock need not happen within endRun itself.
    QTRY_VERIFY(art->isEnabled());
    QVERIFY(reset->isEnabled());
    for (QLineEdit *field : fields) {
        QVERIFY(field->isEnabled());
    }
    QVERIFY(!note->isVisible());
    // Once unlocked, the same click goes through and turns the option off.
    QTest::mouseClick(art, Qt::LeftButton);
    QVERIFY(!Option::forKey(QStringLiteral("albumart"))->value());

    // A page made while no run works starts unlocked, and locks when one starts.
    core->beginRun();
    // A run that begins after the page was built locks it as well.
    QTRY_VERIFY(!art->isEnabled());
    core->endRun();
    QTRY_VERIFY(art->isEnabled());
}

void TestPreferencesView::resultsKeepTheirRunsOptions()
{
    // With a run's results open, the page says what a change does to them.
    const QString said =
        QStringLiteral("Changes apply from the next run: the results open now keep the options of their run "
                       "(Cover Art follows at once).");
    Core *core = Core::instance();
    // Cleared, then given one track with tags, so the core holds results the way a finished run
    // would leave them.
    core->clear();
    auto *track = new Track;
    track->setTags(new Tags);
    core->addTrack(track);
    Host<PreferencesView> host;
    host.page->appear();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    QLabel *note = nullptr;
    for (QLabel *label : host.page->findChildren<QLabel *>()) {
        if (label->text() == said) {
            note = label;
        }
    }
    QVERIFY(note);
    QVERIFY(note->isVisible());
    // Open results only add the note; they do not lock the options the way a running run does.
    QVERIFY(boxFor(host.page, QStringLiteral("clearComments"))->isEnabled());

    // Before any run there is nothing to keep.
    core->clear();
    // After clear() there are no results, and appear() must hide the note again.
    host.page->appear();
    QVERIFY(!note->isVisible());
}

void TestPreferencesView::backIsDone()
{
    Host<PreferencesView> preferences;
    QSignalSpy done(preferences.page, &PreferencesView::done);
    // The first QAction on each page is taken as its back action; triggering it must emit done
    // exactly once.
    preferences.page->findChild<QAction *>()->trigger();
    QCOMPARE(done.count(), 1);

    Host<AboutView> about;
    QSignalSpy aboutDone(about.page, &AboutView::done);
    about.page->findChild<QAction *>()->trigger();
    QCOMPARE(aboutDone.count(), 1);
}

void TestPreferencesView::aboutText()
{
    // The productPage setting drives the link below: the href gains a trailing slash while the
    // visible text does not.
    QSettings().setValue(QStringLiteral("productPage"), QStringLiteral("https://example.org/corvalen"));
    Host<AboutView> host;
    const QString text = host.page->text();
    QVERIFY(text.contains(QStringLiteral("<h1 style='font-weight:300'>") + AppConstants::name() +
                          QStringLiteral("</h1>")));
    QVERIFY(text.contains(AboutView::tr("Version %1").arg(AppConstants::version())));
    QVERIFY(text.contains(
        QStringLiteral("<a href=\"https://example.org/corvalen/\">https://example.org/corvalen</a>")));
    QLabel *label = nullptr;
    for (QLabel *candidate : host.page->findChildren<QLabel *>()) {
        // The label that shows the page's whole text.
        if (candidate->text() == text) {
            label = candidate;
        }
    }
    QVERIFY(label);
    QVERIFY(label->openExternalLinks());
    // Links open externally and the text is not wrapped.
    QVERIFY(!label->wordWrap());
}

void TestPreferencesView::aboutWithoutProductPage()
{
    // With an empty productPage no anchor appears at all.
    QSettings().setValue(QStringLiteral("productPage"), QString());
    Host<AboutView> host;
    QVERIFY(!host.page->text().contains(QStringLiteral("<a ")));
}

QTEST_MAIN(TestPreferencesView)
#include "tst_preferencesview.moc"
