#pragma once

#include <QObject>

// The base of the service clients that can be probed before a run.
class WebService : public QObject
{
    Q_OBJECT

public:
    explicit WebService(QObject *parent = nullptr) : QObject(parent) {}

    // Asks the service whether it answers at all; answered by checked().
    virtual void check() = 0;

signals:
    void checked(bool ok);
};
