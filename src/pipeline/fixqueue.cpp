#include "pipeline/fixqueue.h"

#include "model/fix.h"

#include <QDebug>

FixQueue::FixQueue(QObject *parent) : Queue(parent)
{}

void FixQueue::processObject(QObject *object)
{
    if (auto *fix = qobject_cast<Fix *>(object)) {
        processFix(fix);
        return;
    }
    qWarning().noquote() << "virtual void FixQueue::processObject(QObject*)"
                         << "Cannot cast" << object->objectName() << "to"
                         << object->metaObject()->className();
    // Answered with a silent error so that the queue goes on to the next object.
    emit error(object, QString());
}
