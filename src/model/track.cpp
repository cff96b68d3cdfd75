/*
 * Implements Track, one audio file's state during a run, together with the text tests that flag
 * placeholder tag values. The placeholder pattern lists are built once per process, from each
 * phrase in both the current translation and English, and matched against the lowercased whole
 * value. The status is an atomic int, changed by exchange or compare-and-swap so concurrent
 * writers never lose an update. A Track owns its Tags, keeps its chosen Fix's album membership in
 * step when the fix changes, and computes its cover digest once, on first use.
 */
#include "model/track.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/formats/coverart.h"
#include "model/release.h"
#include "model/tagdefinition.h"
#include "model/tags.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

namespace {

// Unicode-aware, so that letters of any script (Cyrillic, Greek, CJK...) count
// as word characters and a title written in them is not mistaken for noise.
constexpr QRegularExpression::PatternOptions kPatternOptions = QRegularExpression::UseUnicodePropertiesOption;

// \A and \z anchor the pattern to the whole string, so "unknown artist" does not match the pattern
// for "unknown"; optimize() compiles it now instead of on first match.
QRegularExpression wholeMatch(const QString &pattern)
{
    QRegularExpression expression(QStringLiteral("\\A(?:%1)\\z").arg(pattern), kPatternOptions);
    expression.optimize();
    return expression;
}

using PatternList = QVector<QRegularExpression>;

// Each text stands twice: in the user's language and in English.
PatternList textPatterns(std::initializer_list<const char *> texts)
{
    // Texts are escaped so that characters such as "." or "#" match literally; the English form is
    // added only when the translation differs, so no pattern appears twice.
    PatternList list;
    for (const char *text : texts) {
        const QString english = QLatin1String(text);
        const QString translated = QCoreApplication::translate("Track", text);
        list.append(wholeMatch(QRegularExpression::escape(translated)));
        if (translated != english) {
            list.append(wholeMatch(QRegularExpression::escape(english)));
        }
    }
    return list;
}

const PatternList &genericPatterns()
{
    // Built on first call with the translations loaded at that moment; a later change of language
    // does not rebuild the list.
    static const PatternList list = textPatterns({
        QT_TRANSLATE_NOOP("Track", "missing"),
        QT_TRANSLATE_NOOP("Track", "no title"),
        QT_TRANSLATE_NOOP("Track", "unknown"),
    });
    return list;
}

const PatternList &artistPatterns()
{
    static const PatternList list = textPatterns({
        QT_TRANSLATE_NOOP("Track", "insert artist"),
        QT_TRANSLATE_NOOP("Track", "no artist"),
        QT_TRANSLATE_NOOP("Track", "artist name"),
        QT_TRANSLATE_NOOP("Track", "various artists"),
    });
    return list;
}

const PatternList &albumPatterns()
{
    static const PatternList list = textPatterns({
        QT_TRANSLATE_NOOP("Track", "insert album"),
        QT_TRANSLATE_NOOP("Track", "no album"),
        QT_TRANSLATE_NOOP("Track", "album title"),
    });
    return list;
}

const PatternList &titlePatterns()
{
    static const PatternList list = [] {
        PatternList l = textPatterns({
            QT_TRANSLATE_NOOP("Track", "insert track"),
            QT_TRANSLATE_NOOP("Track", "no track"),
            QT_TRANSLATE_NOOP("Track", "track title"),
            QT_TRANSLATE_NOOP("Track", "untitled"),
        });
        // Matched against the lowercased value, so "Track No. 5" becomes "track no. 5": "track ",
        // then "no.", then " ", then "5" matches, as do "track #5" and "track 5".
        l.append(wholeMatch(QStringLiteral("track (no?\\.?|#) ?[0-9]+")));
        // Also matches "audiotrack 12" and "track 12".
        l.append(wholeMatch(QStringLiteral("(audio)?track [0-9]+")));
        const QString track = QCoreApplication::translate("Track", QT_TRANSLATE_NOOP("Track", "track"));
        // The translated word for "track" followed by a number, for titles written in the user's
        // language.
        l.append(wholeMatch(QRegularExpression::escape(track) + QStringLiteral(" [0-9]+")));
        return l;
    }();
    return list;
}

const QRegularExpression &nonWordRuns()
{
    // Runs of characters that are neither letters nor digits in any script; stripping them shows
    // whether a value holds any word at all.
    static const QRegularExpression expression(QStringLiteral("\\W+"), kPatternOptions);
    return expression;
}

const QRegularExpression &numberOnly()
{
    // Tested on the raw value: "07" and "- 07 -" match, "7 Days" does not.
    static const QRegularExpression expression = wholeMatch(QStringLiteral("\\W*[0-9]+\\W*"));
    return expression;
}

// A value that is only punctuation or spaces, such as "" or "---", counts as a placeholder for
// every list.
bool matchesList(const QString &value, const PatternList &patterns)
{
    QString stripped = value;
    stripped.remove(nonWordRuns());
    if (stripped.isEmpty()) {
        return true;
    }
    // Patterns are tried on the lowercased value, so "UNKNOWN" matches just as "unknown" does.
    const QString lower = value.toLower();
    for (const QRegularExpression &pattern : patterns) {
        if (pattern.match(lower).hasMatch()) {
            return true;
        }
    }
    return false;
}

} // namespace

Track::Track(QObject *parent) : QObject(parent)
{}

Track::~Track()
{
    // The Track owns its Tags, so they are deleted with it.
    delete m_tags;
}

void Track::setStatus(int status)
{
    // exchange() swaps and returns the old value in one atomic step, so the signal reports the
    // status that was actually replaced.
    const int previous = m_status.exchange(status);
    if (previous != status) {
        emit statusChanged(this, previous);
    }
}

void Track::toggleFix()
{
    // compare_exchange_weak stores the actual current status back into current when it fails,
    // spuriously or because another thread wrote first, so the loop recomputes the toggle from
    // that value.
    int current = m_status.load();
    for (;;) {
        int next;
        switch (static_cast<TrackStatus>(current)) {
        case TrackStatus::ReadyToFix:
            next = static_cast<int>(TrackStatus::DontFix);
            break;
        case TrackStatus::DontFix:
            next = static_cast<int>(TrackStatus::ReadyToFix);
            break;
        case TrackStatus::Duplicate:
            next = static_cast<int>(TrackStatus::DontRemove);
            break;
        case TrackStatus::DontRemove:
            next = static_cast<int>(TrackStatus::Duplicate);
            break;
        // Any other status stays as it is and no signal is emitted.
        default:
            return;
        }
        // Another thread may set the status meanwhile; toggle what is there.
        if (m_status.compare_exchange_weak(current, next)) {
            // After a successful exchange, current still holds the previous status, which is what
            // the signal reports.
            emit statusChanged(this, current);
            return;
        }
    }
}

void Track::setTags(Tags *tags)
{
    // Passing the Tags already held must not delete them.
    if (tags != m_tags) {
        delete m_tags;
        m_tags = tags;
    }
}

void Track::addFix(Fix *fix)
{
    m_candidates.append(fix);
}

void Track::setFix(Fix *fix)
{
    // The old fix's album drops this track before the new fix's album is updated and m_fix
    // changes.
    if (m_fix && m_fix->album()) {
        m_fix->album()->removeTrack(this);
    }
    if (fix && fix->album()) {
        fix->album()->addTrack(fix->track());
    }
    m_fix = fix;
}

void Track::setEditor(QObject *editor)
{
    // Disconnects the old editor so its destruction no longer clears the pointer to the new one.
    if (m_editor) {
        disconnect(m_editor, &QObject::destroyed, this, &Track::clearEditor);
    }
    m_editor = editor;
    if (editor) {
        // A direct connection clears the pointer immediately, in the thread that destroys the
        // editor, so no queued call can leave it dangling.
        connect(editor, &QObject::destroyed, this, &Track::clearEditor, Qt::DirectConnection);
    }
}

void Track::clearEditor()
{
    m_editor = nullptr;
}

QString Track::toString() const
{
    QString name = m_tags ? m_tags->title() : QString();
    // Without a title the line must still say which file it is about.
    if (name.trimmed().isEmpty() && m_tags && !m_tags->path().isEmpty()) {
        // The folders below the music folder and the file's name; the whole path
        // for a file that is in no folder tree (a file list, the iTunes library).
        const QString fileName = QFileInfo(m_tags->path()).fileName();
        // With folder path "Rock/Album" and file "01.mp3" the name is "Rock/Album/01.mp3"; at the
        // music folder itself it is "01.mp3"; with no folder it is the full path.
        name = !m_folder                ? m_tags->path()
               : m_folderPath.isEmpty() ? fileName
                                        : m_folderPath + QLatin1Char('/') + fileName;
    }
    // metaObject() gives the runtime class name, so a subclass is logged under its own name.
    return QStringLiteral("[@%1 %2 %3, %4 by %5]")
        .arg(QLatin1String(metaObject()->className()), QString::number(m_tags ? m_tags->trackNumber() : 0),
             name, m_tags ? m_tags->albumString() : QString(), m_tags ? m_tags->artistString() : QString());
}

bool Track::isGenericPlaceholder(const QString &value)
{
    // "Unknown" matches the generic list after lowercasing, and "12" matches numberOnly, so both
    // count as placeholders for any field.
    return matchesList(value, genericPatterns()) || numberOnly().match(value).hasMatch();
}

bool Track::isArtistPlaceholder(const QString &value)
{
    return isGenericPlaceholder(value) || matchesList(value, artistPatterns());
}

bool Track::isAlbumPlaceholder(const QString &value)
{
    return isGenericPlaceholder(value) || matchesList(value, albumPatterns());
}

bool Track::isTitlePlaceholder(const QString &value)
{
    return isGenericPlaceholder(value) || matchesList(value, titlePatterns());
}

bool Track::needsFixing() const
{
    if (!m_tags) {
        return true;
    }
    // A track number or year of 0 or below needs fixing, as does an artist, album or title that
    // the placeholder tests reject.
    return m_tags->trackNumber() <= 0 || m_tags->year() <= 0 || isArtistPlaceholder(m_tags->artistString()) ||
           isAlbumPlaceholder(m_tags->albumString()) || isTitlePlaceholder(m_tags->title());
}

QByteArray Track::coverArtDigest() const
{
    // call_once lets concurrent callers share a single file read; if there are no Tags on that
    // first call the digest stays empty and is not computed again later.
    std::call_once(m_coverDigestOnce, [this] {
        if (m_tags) {
            m_coverDigest = ImageTagDefinition::digest(embeddedPictureData(m_tags->path()));
        }
    });
    return m_coverDigest;
}

QString joinArtistNames(const QList<Artist *> &artists)
{
    QStringList names;
    names.reserve(artists.size());
    for (const Artist *artist : artists) {
        if (artist) {
            names.append(artist->name());
        }
    }
    // No names gives "" and one name gives that name; with three, "Cy" is taken off, giving "Ann,
    // Bob" + " & " + "Cy". Null artists are skipped.
    if (names.size() < 2) {
        return names.join(QString());
    }
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" & ") + last;
}
