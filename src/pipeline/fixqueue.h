#pragma once

#include "pipeline/queue.h"

class Fix;

// A queue of Fix objects: the concrete queue only says what is done with one.
class FixQueue : public Queue
{
    Q_OBJECT

public:
    explicit FixQueue(QObject *parent = nullptr);

protected:
    void processObject(QObject *object) override;
    // Answers the fix with exactly one processed() or error(), now or later.
    virtual void processFix(Fix *fix) = 0;
};
