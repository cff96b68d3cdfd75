#include "model/appconstants.h"

#include <QtTest>

class TestAppConstants : public QObject
{
    Q_OBJECT

private slots:
    void userAgentNamesProgramVersionAndPage()
    {
        const QByteArray expected = "Corvalen 1.2 (" + AppConstants::productPage().toUtf8() + ')';
        QCOMPARE(AppConstants::userAgent(), expected);
        QVERIFY(!AppConstants::productPage().isEmpty());
        QCOMPARE(AppConstants::lowerName(), QStringLiteral("corvalen"));
    }
};

QTEST_GUILESS_MAIN(TestAppConstants)
#include "tst_appconstants.moc"
