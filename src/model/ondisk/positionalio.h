#pragma once

// Whole reads and writes at a file offset: short transfers are continued and
// interruptions retried. False on failure, with errno set (EIO for an end of
// file before `size` bytes).
bool readAt(int descriptor, char *data, long long size, long long offset);
bool writeAt(int descriptor, const char *data, long long size, long long offset);
