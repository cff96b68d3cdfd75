/*
 * Tests for the search field. The Field helper puts a SearchLineEdit and a plain QLineEdit in a
 * shown, active window, so that focus can move between them. Tests drive the field with simulated
 * keys and clicks. The field combines a search button on the left, an inner line edit and a clear
 * button, whose geometry and focus rules layout() checks. Suggestions go through an auto-complete
 * object: setSuggester() hooks up a source with a suggest slot and a ready signal. The request is
 * made from the event loop after typing, and the answer fills a popup list that keys and Return
 * act on.
 */
#include "kit/searchlineedit.h"

#include "kit/autocomplete.h"
#include "kit/clearbutton.h"
#include "kit/searchbutton.h"

#include "testenvironment.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A suggestion source as the field expects one: suggest(QString) in, ready(QStringList) out.
class Suggester : public QObject
{
    Q_OBJECT

public:
    // Every text passed to suggest, in order, so a test can count the requests that typing caused.
    QStringList asked;
    // Returned unchanged for every request.
    QStringList answer;

public slots:
    // Answers at once: ready is emitted before suggest returns.
    void suggest(const QString &text)
    {
        asked.append(text);
        emit ready(answer);
    }

signals:
    void ready(const QStringList &suggestions);
};

struct Field
{
    // Parent of both widgets below, so they are deleted with it.
    QWidget window;
    SearchLineEdit *edit = new SearchLineEdit(&window);
    // A second focus target, so the search field can lose focus and gain it again.
    QLineEdit *other = new QLineEdit(&window);

    Field()
    {
        edit->setGeometry(10, 10, 240, 28);
        other->setGeometry(10, 60, 240, 28);
        window.resize(300, 120);
        window.show();
        // Key and focus tests need the window exposed and active.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
    }
};

} // namespace

class TestSearchLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void clearButtonFollowsTheText();
    void escapeClears();
    void returnSearches();
    void inactiveTextOnlyWhileEmptyAndUnfocused();
    void searchButtonWidthAndMenu();
    void suggestionsAfterTyping();
    void suggestionKeys_data();
    void suggestionKeys();
    void replacedSourceIsCutOff();
};

void TestSearchLineEdit::layout()
{
    Field field;
    SearchLineEdit *edit = field.edit;
    // The hint text defaults to "Search" and can also be read as a property.
    QCOMPARE(edit->inactiveText(), QStringLiteral("Search"));
    QCOMPARE(edit->property("inactiveText").toString(), QStringLiteral("Search"));
    QCOMPARE(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(edit->searchButton()->objectName(), QStringLiteral("SearchButton"));
    QCOMPARE(edit->leftWidget(), edit->searchButton());
    QCOMPARE(edit->lineEdit()->focusProxy(), edit);
    QVERIFY(!edit->lineEdit()->hasFrame());
    const QRect glass = edit->searchButton()->geometry();
    const QRect text = edit->lineEdit()->geometry();
    const QRect clear = edit->clearButton()->geometry();
    // 28 * 4 / 5 in integer arithmetic is 22, so the button is four fifths of the field's height.
    QCOMPARE(glass.width(), 28 * 4 / 5);
    QCOMPARE(text.left(), glass.right() + 1);
    // A top of 3 and a height of 28 - 6 leave three pixels above and below the inner edit.
    QCOMPARE(text.top(), 3);
    QCOMPARE(text.height(), 28 - 6);
    // The clear button follows right after the text and is a square of the full height.
    QCOMPARE(text.right() + 1, clear.left());
    QCOMPARE(clear.size(), QSize(28, 28));
    QVERIFY(clear.right() < edit->width());
    QCOMPARE(edit->clearButton()->toolTip(), QStringLiteral("Clear"));
    // Neither button takes focus, so clicks on them leave the focus in the text.
    QCOMPARE(edit->clearButton()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(edit->searchButton()->focusPolicy(), Qt::NoFocus);
}

void TestSearchLineEdit::clearButtonFollowsTheText()
{
    Field field;
    SearchLineEdit *edit = field.edit;
    // Hidden while the text is empty.
    QVERIFY(edit->clearButton()->isHidden());
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("abba"));
    QCOMPARE(edit->lineEdit()->text(), QStringLiteral("abba"));
    QVERIFY(edit->clearButton()->isVisible());
    QTest::mouseClick(edit->clearButton(), Qt::LeftButton);
    QCOMPARE(edit->lineEdit()->text(), QString());
    QVERIFY(edit->clearButton()->isHidden());
}

void TestSearchLineEdit::escapeClears()
{
    Field field;
    field.edit->setFocus();
    QTest::keyClicks(field.edit, QStringLiteral("queen"));
    QTest::keyClick(field.edit, Qt::Key_Escape);
    QCOMPARE(field.edit->lineEdit()->text(), QString());
}

void TestSearchLineEdit::returnSearches()
{
    Field field;
    QSignalSpy search(field.edit, &SearchLineEdit::search);
    QSignalSpy changed(field.edit, &SearchLineEdit::textChanged);
    field.edit->setFocus();
    // Return on empty text emits no search.
    QTest::keyClick(field.edit, Qt::Key_Return);
    QCOMPARE(search.count(), 0);
    QTest::keyClicks(field.edit, QStringLiteral("ab"));
    // One textChanged for each typed character.
    QCOMPARE(changed.count(), 2);
    QTest::keyClick(field.edit, Qt::Key_Return);
    QCOMPARE(search.count(), 1);
    QCOMPARE(search.at(0).at(0).toString(), QStringLiteral("ab"));
    // A search stops suggestions until the field is entered again.
    QVERIFY(!field.edit->autoComplete()->isEnabled());
    field.other->setFocus();
    field.edit->setFocus();
    // Leaving the field and entering it again turns suggestions back on.
    QVERIFY(field.edit->autoComplete()->isEnabled());
}

void TestSearchLineEdit::inactiveTextOnlyWhileEmptyAndUnfocused()
{
    Field field;
    SearchLineEdit *edit = field.edit;
    // The field is empty and unfocused, so the hint should show.
    field.other->setFocus();
    // The hint is drawn in the disabled text colour, so any pixel of exactly that colour in the
    // inner edit's area counts as the hint showing.
    const QColor hint = edit->palette().color(QPalette::Disabled, QPalette::Text);
    const auto hasHint = [&] {
        const QImage image = edit->grab(edit->lineEdit()->geometry()).toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == hint) {
                    return true;
                }
            }
        }
        return false;
    };
    QVERIFY(hasHint());
    edit->setInactiveText(QString());
    // An empty hint text draws nothing.
    QVERIFY(!hasHint());
    edit->setInactiveText(QStringLiteral("Find"));
    edit->setFocus();
    // Focus hides the hint even when a hint text is set.
    QVERIFY(!hasHint());
}

void TestSearchLineEdit::searchButtonWidthAndMenu()
{
    Field field;
    QMenu menu;
    menu.addAction(QStringLiteral("Artists"));
    field.edit->searchButton()->setMenu(&menu);
    field.edit->resize(241, 28);
    // With a menu attached, the button is expected to be 29 wide at this size. Without a menu,
    // layout() finds 22 at height 28.
    QCOMPARE(field.edit->searchButton()->width(), 29);
    QTest::mouseClick(field.edit->searchButton(), Qt::LeftButton);
    QTRY_VERIFY(menu.isVisible());
    // The menu opens at the field's bottom-left corner, in global coordinates.
    QCOMPARE(menu.pos(), field.edit->mapToGlobal(QPoint(0, field.edit->height())));
    menu.hide();
}

void TestSearchLineEdit::suggestionsAfterTyping()
{
    Field field;
    Suggester source;
    source.answer = QStringList{QStringLiteral("abba"), QStringLiteral("abc")};
    field.edit->setSuggester(&source);
    QSignalSpy accepted(field.edit, &SearchLineEdit::suggestionAccepted);
    field.edit->setFocus();
    QTest::keyClicks(field.edit, QStringLiteral("ab"));
    // Typing alone does not call the source. Afterwards the source is asked once, for "ab", and
    // not for "a".
    QVERIFY(source.asked.isEmpty());
    QListWidget *popup = field.edit->autoComplete()->popup();
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(source.asked, QStringList{QStringLiteral("ab")});
    QCOMPARE(popup->count(), 2);
    // No row is current at first, so the field keeps what was typed.
    QCOMPARE(popup->currentItem(), nullptr);
    QCOMPARE(popup->width(), field.edit->width());
    // The popup's height is two rows plus 4.
    QCOMPARE(popup->height(), popup->sizeHintForRow(0) * 2 + 4);
    // Under the field's bottom-left corner, give or take the frame the platform puts around a popup.
    const QPoint corner = field.edit->mapToGlobal(QPoint(0, field.edit->height()));
    QVERIFY((popup->geometry().topLeft() - corner).manhattanLength() <= 6);

    // The current suggestion shows in the field with what was not typed selected.
    popup->setCurrentRow(0);
    QCOMPARE(field.edit->lineEdit()->text(), QStringLiteral("abba"));
    QCOMPARE(field.edit->lineEdit()->selectedText(), QStringLiteral("ba"));
    // Return on a current row hides the popup and emits the suggestion text once.
    QTest::keyClick(popup, Qt::Key_Return);
    QVERIFY(!popup->isVisible());
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(accepted.at(0).at(0).toString(), QStringLiteral("abba"));
}

void TestSearchLineEdit::suggestionKeys_data()
{
    QTest::addColumn<bool>("pickFirst");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("stillShown");
    QTest::addColumn<QString>("text");
    // Down with no current row makes "abba" current and keeps the popup. Escape after a pick
    // closes it and puts the typed "ab" back. Return with nothing current closes it and leaves the
    // text. A letter closes it and is typed into the field.
    QTest::newRow("down moves") << false << int(Qt::Key_Down) << true << QStringLiteral("abba");
    QTest::newRow("escape restores") << true << int(Qt::Key_Escape) << false << QStringLiteral("ab");
    QTest::newRow("return without current goes to the field")
        << false << int(Qt::Key_Return) << false << QStringLiteral("ab");
    QTest::newRow("a letter goes to the field") << false << int(Qt::Key_X) << false << QStringLiteral("abx");
}

void TestSearchLineEdit::suggestionKeys()
{
    QFETCH(bool, pickFirst);
    QFETCH(int, key);
    QFETCH(bool, stillShown);
    QFETCH(QString, text);
    Field field;
    Suggester source;
    source.answer = QStringList{QStringLiteral("abba"), QStringLiteral("abc")};
    field.edit->setSuggester(&source);
    field.edit->setFocus();
    QTest::keyClicks(field.edit, QStringLiteral("ab"));
    QListWidget *popup = field.edit->autoComplete()->popup();
    QTRY_VERIFY(popup->isVisible());
    if (pickFirst) {
        popup->setCurrentRow(0);
    }
    // The key goes to the popup, not to the field.
    QTest::keyClick(popup, Qt::Key(key));
    QCOMPARE(popup->isVisible(), stillShown);
    QCOMPARE(field.edit->lineEdit()->text(), text);
    // Hidden so that no popup stays open after the row.
    popup->hide();
}

void TestSearchLineEdit::replacedSourceIsCutOff()
{
    Field field;
    Suggester first;
    Suggester second;
    first.answer = QStringList{QStringLiteral("first")};
    field.edit->setSuggester(&first);
    field.edit->setSuggester(&second);
    QCOMPARE(field.edit->autoComplete()->suggester(), &second);
    // A late answer from the replaced source is ignored, and the popup stays hidden.
    emit first.ready({QStringLiteral("late")});
    QVERIFY(!field.edit->autoComplete()->popup()->isVisible());
}

QTEST_MAIN(TestSearchLineEdit)
#include "tst_searchlineedit.moc"
