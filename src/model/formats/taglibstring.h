#pragma once

#include <QString>

#include <taglib/tstring.h>

// An empty TagLib string gives a null QString.
QString fromTagLibString(const TagLib::String &string);

// Goes through UTF-8, so characters outside the Basic Multilingual Plane survive.
TagLib::String toTagLibString(const QString &string);
