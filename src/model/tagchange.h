#pragma once

#include <QVariant>

#include <atomic>

class Fix;
class TagDefinition;

enum class TagChangeState : int
{
    Pending = 0, // not computed yet
    Unchanged = 1,
    Modified = 2, // also: overridden by the user
    Added = 3,    // the file had nothing
    Empty = 4,    // nothing proposed
};

// The change record of one tag in a Fix: the file's value, the live proposal
// of the fix and an optional user override. Owned by its Fix.
class TagChange
{
public:
    // A null fileValue for the cover means "read from the file when shown":
    // the Fix builds its cover records that way, so that no decoded picture is
    // kept, and compares the encoded bytes instead.
    TagChange(const TagDefinition *definition, Fix *fix, const QVariant &fileValue);

    TagChange(const TagChange &) = delete;
    TagChange &operator=(const TagChange &) = delete;

    const TagDefinition *definition() const { return m_definition; }
    Fix *fix() const { return m_fix; }

    QVariant fileValue() const;
    // The fix's property of the definition's name, read now.
    QVariant proposedValue() const;
    // The override when set, else the proposal; the file's value when that is
    // empty by the tag's kind, unless the record clears the file's value.
    QVariant value() const;
    // What the file holds once the fix is written: the writers touch only the
    // changed records, so any other keeps the file's value. The review shows this.
    QVariant writtenValue() const;

    void setOverride(const QVariant &value);
    void clearOverride();
    bool hasOverride() const { return m_override.isValid(); }
    QVariant overrideValue() const { return m_override; }

    // When set, an empty proposal against a value in the file counts as
    // Modified and value() is the empty proposal, so that writing the fix
    // removes the file's value (the "clearComments" option).
    void setClearsFileValue(bool clears);
    bool clearsFileValue() const { return m_clears; }

    // Computed on first request and kept until the override changes or the
    // record is invalidated.
    TagChangeState state() const;
    bool isChanged() const;
    // For a proposal that changed under the record (another album, release
    // or option): the state is computed afresh on its next request.
    void invalidate();

private:
    TagChangeState computeState() const;
    bool readsCoverFromFile() const;
    bool isFileValueEmpty() const;
    // The count record of a track or disc number's record, else null.
    const TagChange *pairedCount() const;
    // A count's override changes whether its number is written.
    void invalidatePairedNumber();

    const TagDefinition *const m_definition;
    Fix *const m_fix;
    const QVariant m_fileValue;
    QVariant m_override;
    bool m_clears = false;
    // Records are read on the Worker, GUI and Fixer threads.
    mutable std::atomic<TagChangeState> m_state{TagChangeState::Pending};
};
