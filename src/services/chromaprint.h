#pragma once

#include <QString>

// What the fingerprinter tells of one file.
struct Chromaprint
{
    // As the program prints it; empty when none was read.
    QString fingerprint;
    // Whole seconds; 0 when none was read.
    int duration = 0;
};
