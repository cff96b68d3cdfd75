#pragma once

#include "testenvironment.h"

#include <QTemporaryDir>

// A QTemporaryDir that takes everything a test made in it when it goes, also names that are not
// UTF-8 and trees deeper than a path can name, which QDir::removeRecursively() leaves behind.
class TemporaryFolder : public QTemporaryDir
{
public:
    using QTemporaryDir::QTemporaryDir;
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    ~TemporaryFolder()
    {
        if (isValid() && autoRemove()) {
            TestEnvironment::removeTree(path());
        }
    }
};
