/*
 * Gives each TrackStatus enumerator an int constant equal to its underlying value, so tests can
 * pass statuses to setStatus() and compare status() results without casts. A status added to the
 * enum has no constant here until one is written.
 */
#pragma once

#include "model/trackstatusinfo.h"

// The statuses as the values Track::status() gives, for tests that set and
// compare them.
constexpr int kUnknown = static_cast<int>(TrackStatus::Unknown);
constexpr int kUnsure = static_cast<int>(TrackStatus::Unsure);
constexpr int kAlreadyFixed = static_cast<int>(TrackStatus::AlreadyFixed);
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kNeedsFixing = static_cast<int>(TrackStatus::NeedsFixing);
constexpr int kCannotFix = static_cast<int>(TrackStatus::CannotFix);
constexpr int kErrorFixing = static_cast<int>(TrackStatus::ErrorFixing);
constexpr int kFixed = static_cast<int>(TrackStatus::Fixed);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);
constexpr int kMixed = static_cast<int>(TrackStatus::Mixed);
constexpr int kMissing = static_cast<int>(TrackStatus::Missing);
constexpr int kDuplicate = static_cast<int>(TrackStatus::Duplicate);
constexpr int kDontRemove = static_cast<int>(TrackStatus::DontRemove);
constexpr int kRemoved = static_cast<int>(TrackStatus::Removed);
