#include "model/tagchange.h"

#include "model/fix.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"

#include <utility>

TagChange::TagChange(const TagDefinition *definition, Fix *fix, const QVariant &fileValue)
    : m_definition(definition), m_fix(fix), m_fileValue(fileValue)
{}

bool TagChange::readsCoverFromFile() const
{
    return m_definition->type() == TagTypeCode::Image && !m_fileValue.isValid();
}

QVariant TagChange::fileValue() const
{
    if (readsCoverFromFile()) {
        // Decoded only for showing; nothing keeps the picture.
        const Track *track = m_fix ? m_fix->track() : nullptr;
        if (track && track->tags()) {
            return QVariant(track->tags()->coverArt());
        }
        return QVariant(QImage());
    }
    return m_fileValue;
}

QVariant TagChange::proposedValue() const
{
    return m_definition->read(m_fix);
}

bool TagChange::isFileValueEmpty() const
{
    if (readsCoverFromFile()) {
        const Track *track = m_fix ? m_fix->track() : nullptr;
        return !track || track->coverArtDigest().isEmpty();
    }
    return m_definition->isEmpty(m_fileValue);
}

QVariant TagChange::value() const
{
    const QVariant chosen = hasOverride() ? m_override : proposedValue();
    if (!m_definition->isEmpty(chosen)) {
        return chosen;
    }
    if (!hasOverride() && m_clears && !isFileValueEmpty()) {
        return chosen;
    }
    return fileValue();
}

QVariant TagChange::writtenValue() const
{
    return isChanged() ? value() : fileValue();
}

void TagChange::setOverride(const QVariant &value)
{
    m_override = value;
    m_state.store(TagChangeState::Pending);
    invalidatePairedNumber();
}

void TagChange::clearOverride()
{
    m_override = QVariant();
    m_state.store(TagChangeState::Pending);
    invalidatePairedNumber();
}

namespace {

// Each position number and the count that goes with it.
const std::pair<QLatin1String, QLatin1String> kNumberCounts[] = {
    {QLatin1String("trackNumber"), QLatin1String("trackCount")},
    {QLatin1String("diskNumber"), QLatin1String("diskCount")}};

} // namespace

const TagChange *TagChange::pairedCount() const
{
    if (!m_fix) {
        return nullptr;
    }
    for (const auto &pair : kNumberCounts) {
        if (m_definition->name() == pair.first) {
            return m_fix->tagChange(pair.second);
        }
    }
    return nullptr;
}

void TagChange::invalidatePairedNumber()
{
    if (!m_fix) {
        return;
    }
    for (const auto &pair : kNumberCounts) {
        if (m_definition->name() == pair.second) {
            if (TagChange *number = m_fix->tagChange(pair.first)) {
                number->invalidate();
            }
        }
    }
}

void TagChange::invalidate()
{
    m_state.store(TagChangeState::Pending);
}

void TagChange::setClearsFileValue(bool clears)
{
    m_clears = clears;
    m_state.store(TagChangeState::Pending);
}

TagChangeState TagChange::computeState() const
{
    if (hasOverride()) {
        return TagChangeState::Modified;
    }
    // Proposed on every run and never stored otherwise.
    const Track *track = m_fix ? m_fix->track() : nullptr;
    if (track && track->tags() && !track->tags()->canStore(m_definition->name())) {
        return TagChangeState::Empty;
    }
    QVariant proposal;
    if (readsCoverFromFile()) {
        // Compare the encoded bytes by digest: decoding every cover of a run
        // would cost far more time and memory than the answer is worth.
        proposal = m_fix ? m_fix->coverArtDigest() : ImageTagDefinition::digest(QByteArray());
    } else {
        proposal = proposedValue();
    }
    const bool proposalEmpty = m_definition->isEmpty(proposal);
    if (proposalEmpty && !m_clears) {
        // Whatever the file holds; skip reading it.
        return TagChangeState::Empty;
    }
    QVariant file;
    if (readsCoverFromFile()) {
        const Track *track = m_fix ? m_fix->track() : nullptr;
        file = track ? track->coverArtDigest() : QByteArray();
    } else {
        file = m_fileValue;
    }
    const bool fileEmpty = m_definition->isEmpty(file);
    if (proposalEmpty) {
        return fileEmpty ? TagChangeState::Empty : TagChangeState::Modified;
    }
    if (fileEmpty) {
        return TagChangeState::Added;
    }
    if (m_definition->differs(file, proposal)) {
        return TagChangeState::Modified;
    }
    // A count is written with its number: a file without a disc tag reads as disc 1, and a count
    // alone would leave it without the position the count belongs to.
    const TagChange *count = pairedCount();
    return count && count->isChanged() ? TagChangeState::Modified : TagChangeState::Unchanged;
}

TagChangeState TagChange::state() const
{
    TagChangeState state = m_state.load();
    if (state == TagChangeState::Pending) {
        // Two threads may compute at once; both reach the same answer.
        state = computeState();
        m_state.store(state);
    }
    return state;
}

bool TagChange::isChanged() const
{
    const TagChangeState s = state();
    return s == TagChangeState::Modified || s == TagChangeState::Added;
}
