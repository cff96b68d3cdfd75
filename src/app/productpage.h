#pragma once

#include <QString>

// The product page: the "productPage" setting when present (also when empty,
// which turns the update check off), else the build's address.
QString productPageAddress();

// Fetches from the web are made over https only; plain http is accepted for
// the loopback interface alone, where nothing leaves the machine.
bool isSafeFetchUrl(const class QUrl &url);
