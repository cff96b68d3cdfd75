/*
 * Checks that every translatable source text with "(s)" reads as proper singular and plural once
 * installPluralForms has run. countedTexts scans every .cpp and .h below the source folder for
 * tr("…(s)…") calls. The context comes from a Class:: prefix or, when there is none, from the
 * member definition above the call. counted then translates each text in that context for 1 and
 * for 2. runTexts checks the texts that end a failed run, through AcoustIDQueue's summary and the
 * log lines the Worker leaves in the shared Core.
 */
#include "app/startup.h"
#include "model/log.h"
#include "pipeline/core.h"
#include "run/worker.h"
#include "services/acoustidqueue.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// One match: the file's path relative to the source folder, the translation context (empty when no
// class was found), and the literal as written in the code, escapes included.
struct CountedText
{
    QString file;
    QByteArray context;
    QByteArray source;
};

// The class whose member function holds `offset`: the last definition "Class::member(" that starts
// a line before it.
QByteArray enclosingClass(const QString &code, int offset)
{
    // A line that starts with a letter and reaches "Class::member(" with no semicolon before it;
    // "~?" also takes destructors. For "void Worker::summariseErrors()" this captures Worker.
    static const QRegularExpression definition(QStringLiteral("^[A-Za-z][^\\n;]*?\\b(\\w+)::~?\\w+\\("),
                                               QRegularExpression::MultilineOption);
    QByteArray found;
    auto matches = definition.globalMatch(code.left(offset));
    // Only code before the offset is searched, so the last match is the nearest definition above
    // the call.
    while (matches.hasNext()) {
        found = matches.next().captured(1).toLatin1();
    }
    return found;
}

// Every text of the program that counts with "(s)", with the context it is translated in.
QList<CountedText> countedTexts()
{
    // Group 1 is an optional "Word::" before tr, and group 2 is the first string literal, which
    // must hold "(s)" and may hold escaped characters. For tr("Found %n track(s)"), group 1 is
    // empty and the source is Found %n track(s).
    static const QRegularExpression call(
        QStringLiteral("\\b(?:(\\w+)::)?tr\\(\\s*\"((?:[^\"\\\\]|\\\\.)*\\(s\\)(?:[^\"\\\\]|\\\\.)*)\""));
    QList<CountedText> texts;
    QDirIterator it(QStringLiteral(CORVALEN_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString code = QString::fromUtf8(file.readAll());
        auto matches = call.globalMatch(code);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            // An explicit Foo::tr names its context; otherwise the context is the enclosing class,
            // as tr in a member would use it.
            const QByteArray context = match.captured(1).isEmpty()
                                           ? enclosingClass(code, match.capturedStart())
                                           : match.captured(1).toLatin1();
            texts.append({QDir(QStringLiteral(CORVALEN_SOURCE_DIR)).relativeFilePath(path), context,
                          match.captured(2).toUtf8()});
        }
    }
    return texts;
}

QString counted(const QByteArray &context, const QByteArray &source, int n)
{
    // n chooses the plural form through the installed translator and fills %n. A text without a
    // translation keeps its "(s)", which the test below catches.
    return QCoreApplication::translate(context.constData(), source.constData(), nullptr, n);
}

} // namespace

class TestCountedTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCountedTextHasItsForms();
    void runTexts_data();
    void runTexts();
};

void TestCountedTexts::initTestCase()
{
    installPluralForms();
}

// Each text a user can meet with "(s)" reads, once the program's plural forms are loaded, as one
// thing for 1 and as several for 2.
void TestCountedTexts::everyCountedTextHasItsForms()
{
    const QList<CountedText> texts = countedTexts();
    // The scan finds the texts at all: the run's own log line is one of them.
    QVERIFY(std::any_of(texts.cbegin(), texts.cend(),
                        [](const CountedText &text) { return text.source == "Found %n track(s)"; }));
    for (const CountedText &text : texts) {
        const QString where = text.file + QLatin1Char(' ') + QString::fromLatin1(text.context) +
                              QLatin1String(": ") + QString::fromUtf8(text.source);
        const QString one = counted(text.context, text.source, 1);
        const QString two = counted(text.context, text.source, 2);
        QVERIFY2(!one.contains(QLatin1String("(s)")) && !two.contains(QLatin1String("(s)")),
                 qPrintable(where));
        QVERIFY2(one.contains(QLatin1Char('1')) && two.contains(QLatin1Char('2')), qPrintable(where));
        // Rejects a pair that differs only in the number. For example, "Found 1 tracks" against
        // "Found 2 tracks" fails here, while "Found 1 track" against "Found 2 tracks" passes.
        QVERIFY2(one != QString(two).replace(QLatin1Char('2'), QLatin1Char('1')), qPrintable(where));
    }
}

void TestCountedTexts::runTexts_data()
{
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("more");
    QTest::newRow("1") << 1
                       << "AcoustID could not be reached; 1 track could not be identified. Try again later."
                       << "";
    QTest::newRow("2") << 2
                       << "AcoustID could not be reached; 2 tracks could not be identified. Try again later."
                       << "1 more track failed the same way: refused";
    QTest::newRow("3") << 3
                       << "AcoustID could not be reached; 3 tracks could not be identified. Try again later."
                       << "2 more tracks failed the same way: refused";
}

// The texts that end a run whose lookups failed, as its log and the results page show them.
void TestCountedTexts::runTexts()
{
    QFETCH(int, tracks);
    QFETCH(QString, summary);
    QFETCH(QString, more);
    QCOMPARE(AcoustIDQueue::unreachableSummary(tracks), summary);

    // Core is one shared instance, so logs left by an earlier row would otherwise be counted in
    // this one.
    Core::instance()->clear();
    Worker worker;
    for (int n = 0; n < tracks; ++n) {
        worker.handleQueueError(nullptr, QStringLiteral("refused"));
    }
    worker.summariseErrors();
    QStringList logged;
    for (const Log *log : Core::instance()->logs()) {
        logged << log->message();
    }
    // As the rows show, one failure logs only its reason; more log the first reason, then one line
    // counting the others, so 3 tracks give "2 more tracks failed the same way: refused".
    QCOMPARE(logged, more.isEmpty() ? QStringList{QStringLiteral("refused")}
                                    : QStringList({QStringLiteral("refused"), more}));
}

QTEST_MAIN(TestCountedTexts)
#include "tst_countedtexts.moc"
