#pragma once

#include <QString>

class QUrl;

// A URL as it may be written to the log: the values of credential query items (the Last.fm
// "api_key", the AcoustID "client" key) and any password are hidden.
QString redactedUrl(const QUrl &url);
