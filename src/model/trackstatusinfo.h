#pragma once

#include <QColor>
#include <QString>

// A track is in exactly one status at a time; the values are bits so that an
// album can roll its tracks' statuses up into one mask.
enum class TrackStatus : int {
    Unknown = 1,
    Unsure = 2,
    AlreadyFixed = 4,
    ReadyToFix = 8,
    NeedsFixing = 16,
    CannotFix = 32,
    ErrorFixing = 64,
    Fixed = 128,
    DontFix = 256,
    Mixed = 512,
    Missing = 1024,
    Duplicate = 2048,
    DontRemove = 4096,
    Removed = 8192,
};

struct TrackStatusInfo
{
    int value;
    QString id;
    QString label;
    QColor color;
};

// The row for a status value, or null when the value is not a status.
const TrackStatusInfo *trackStatusInfo(int value);
inline const TrackStatusInfo *trackStatusInfo(TrackStatus status)
{
    return trackStatusInfo(static_cast<int>(status));
}
// The row at a position in ascending value order; 0 <= index < trackStatusCount().
const TrackStatusInfo *trackStatusInfoAt(int index);
int trackStatusCount();
