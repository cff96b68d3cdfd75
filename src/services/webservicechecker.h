#pragma once

#include <QList>
#include <QObject>
#include <QString>

class WebService;

// Makes sure before a run that AcoustID and then Last.fm answer at all, and
// reports once per start(): at the first service that is down, or when all
// answered. GUI thread only.
class WebServiceChecker : public QObject
{
    Q_OBJECT

public:
    // AcoustID::instance(), then a Last.fm client of this checker's own.
    explicit WebServiceChecker(QObject *parent = nullptr);
    // The given services, asked in order; the checker does not own them.
    explicit WebServiceChecker(const QList<WebService *> &services, QObject *parent = nullptr);

    void start();

    bool hasError() const { return m_hasError; }
    QString errorMessage() const { return m_errorMessage; }

signals:
    void done();

public slots:
    void serviceChecked(bool ok);

private:
    void checkNext();

    QList<WebService *> m_services;
    QList<WebService *> m_pending;
    WebService *m_current = nullptr;
    bool m_hasError = false;
    QString m_errorMessage;
    // Counts starts, so that an answer asked for by an earlier start is not taken for this one.
    unsigned m_generation = 0;
    bool m_doneEmitted = true;
};
