/*
 * Passes each Fix taken from the queue to processFix and refuses any other object.
 */
#include "pipeline/fixqueue.h"

#include "model/fix.h"

FixQueue::FixQueue(QObject *parent) : Queue(parent)
{}

void FixQueue::processObject(QObject *object)
{
    if (auto *fix = qobject_cast<Fix *>(object)) {
        processFix(fix);
        return;
    }
    refuseObject("virtual void FixQueue::processObject(QObject*)", object);
}
