#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Asks the product's web site for the latest published version.
// Failures are silent: the next check comes a day later.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject *parent = nullptr);

    // At least 86400 seconds since the check recorded under "updateCheck"; a
    // clock set back (a negative difference) is not a day later.
    static bool isCheckDue(qint64 now);
    static void recordCheck(qint64 now);
    // False when the user chose to skip this version ("checkedVersion").
    static bool shouldOffer(const QString &version);
    // The feed's address; empty when there is no product page or it is not https.
    static QUrl feedUrl();

    bool newVersionAvailable() const { return m_newVersionAvailable; }
    QString remoteVersion() const { return m_remoteVersion; }

    // Does nothing without a feed address.
    void checkForUpdate();

signals:
    void newVersion(const QString &version);

public slots:
    void requestFinished(const QByteArray &data);

private:
    bool m_newVersionAvailable = false;
    QString m_remoteVersion;
};
