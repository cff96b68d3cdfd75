/*
 * Checks that the user agent is the program name and version, followed by the product page in
 * parentheses when one is set, and checks the lowercase program name.
 */
#include "model/appconstants.h"

#include <QtTest>

class TestAppConstants : public QObject
{
    Q_OBJECT

private slots:
    void userAgentNamesProgramVersionAndPage()
    {
        const QString page = AppConstants::productPage();
        const QByteArray expected = page.isEmpty() ? QByteArray("Corvalen 1.2") : "Corvalen 1.2 (" + page.toUtf8() + ')';
        QCOMPARE(AppConstants::userAgent(), expected);
        QCOMPARE(AppConstants::lowerName(), QStringLiteral("corvalen"));
    }
};

QTEST_GUILESS_MAIN(TestAppConstants)
#include "tst_appconstants.moc"
