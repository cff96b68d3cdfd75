/*
 * Checks that an Enumerable subclass builds its value list once, through its enumerate() override,
 * and that every caller gets a reference to that same list, whatever the thread or the instance
 * asking. The counters in the anonymous namespace record how often each override runs. Numbers and
 * MoreNumbers share the value type int, yet each must keep a list of its own.
 */
#include "model/enumerable.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> s_letterCalls{0};
std::atomic<int> s_numberCalls{0};

class Letters : public Enumerable<Letters, QString>
{
protected:
    QList<QString> enumerate() const override
    {
        ++s_letterCalls;
        // Slow enough that threads asking at once meet while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return {QStringLiteral("a"), QStringLiteral("b")};
    }
};

class Numbers : public Enumerable<Numbers, int>
{
protected:
    QList<int> enumerate() const override
    {
        ++s_numberCalls;
        return {1, 2, 3};
    }
};

class MoreNumbers : public Enumerable<MoreNumbers, int>
{
protected:
    QList<int> enumerate() const override { return {7}; }
};

} // namespace

class TestEnumerable : public QObject
{
    Q_OBJECT

private slots:
    void filledOnceForEveryone();
};

void TestEnumerable::filledOnceForEveryone()
{
    std::vector<const QList<QString> *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread builds its own temporary Letters and keeps only the address of values().
        // Comparing these addresses after the temporaries are gone shows that the list belongs to
        // the class, not to an instance.
        threads.emplace_back([&seen, i] { seen[i] = &Letters().values(); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // There is one call in all, even though eight threads asked while the first enumerate() was
    // still sleeping.
    QCOMPARE(s_letterCalls.load(), 1);
    for (const QList<QString> *list : seen) {
        QCOMPARE(list, seen.front());
    }
    QCOMPARE(*seen.front(), (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    // A fresh instance made after the threads finished still returns the same list and does not
    // enumerate again.
    QCOMPARE(&Letters().values(), seen.front());
    QCOMPARE(s_letterCalls.load(), 1);

    // Each enumerating class has a list of its own, also with the same value type.
    QCOMPARE(Numbers().values(), (QList<int>{1, 2, 3}));
    QCOMPARE(Numbers().values(), (QList<int>{1, 2, 3}));
    QCOMPARE(s_numberCalls.load(), 1);
    QCOMPARE(MoreNumbers().values(), QList<int>{7});
}

QTEST_GUILESS_MAIN(TestEnumerable)
#include "tst_enumerable.moc"
