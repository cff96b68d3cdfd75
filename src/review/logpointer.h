#pragma once

#include "model/log.h"

#include <QMetaType>
#include <QPointer>

// A log entry as the log list hands it to its delegate; null once the entry is deleted.
using LogPointer = QPointer<Log>;

// Registers the type under the name "LogPointer", convertible to a plain QObject
// pointer. Safe to call any number of times.
void registerLogPointerType();
