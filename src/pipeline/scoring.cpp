/*
 * Scores candidate fixes against a track's tags and file path. fileScoringKeys() turns the track's
 * title, album, artist and path segments into comparison keys once. scoreFix() subtracts the edit
 * distances between the fix's fields and those keys, adds bonuses for a matching track number and
 * track count, adds the closest path-segment match for each distinct field, and scales the sum by
 * the fix's weight. sortFixesByScore() then orders the candidates by the fixes' own comparison.
 */
#include "pipeline/scoring.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/foldernode.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Unicode word boundaries, as the rest of the program's expressions see words.
const QRegularExpression &discWordExpression()
{
    static const QRegularExpression expression(QStringLiteral("\\b(cd|disk|disc)"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// The folder test was written as "\b(cd|disk|disc)\b?[0-9]?\b"; the optional
// boundary in the middle asserts nothing, and PCRE refuses a quantified
// assertion, so it is left out here.
const QRegularExpression &discFolderExpression()
{
    static const QRegularExpression expression(QStringLiteral("\\b(cd|disk|disc)[0-9]?\\b"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

bool isPathSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('|') || c == QLatin1Char('(') ||
           c == QLatin1Char(')');
}

QStringList pathParts(QString path, const QString &musicFolder)
{
    if (!musicFolder.isEmpty()) {
        // Removes every occurrence of the music folder, not only a leading one, so that only what
        // lies around it is split.
        path.remove(musicFolder, Qt::CaseSensitive);
    }
    // Cuts at the last dot anywhere in the path, which drops the file's extension.
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        path.truncate(dot);
    }
    QStringList parts;
    int start = 0;
    // Runs one past the end so that the last segment is flushed too. "/Artist - Album (Disc 2)/01
    // Title" yields the keys of "Artist", "Album", "Disc 2" and "01 Title".
    for (int i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isPathSeparator(path.at(i))) {
            continue;
        }
        if (i > start) {
            const QString key = comparisonKey(stripDiscSuffix(path.mid(start, i - start).trimmed()));
            if (!key.isEmpty()) {
                parts.append(key);
            }
        }
        start = i + 1;
    }
    return parts;
}

int applyWeight(int score, double weight)
{
    if (score > 0) {
        // A positive score shrinks with the weight: 40 at weight 0.5 becomes 20.
        return static_cast<int>(std::trunc(score * weight));
    }
    if (score < 0) {
        // -10 at weight 0.5: the magnitude is 10, so 10 - 5 = 5 more is subtracted, giving -15. A
        // weight of 1 leaves the score unchanged.
        const double magnitude = std::abs(score);
        // A weaker identification pushes a poor fit further down.
        return score - static_cast<int>(std::trunc(magnitude - magnitude * weight));
    }
    return 0;
}

} // namespace

int levenshteinDistance(const QString &a, const QString &b)
{
    const int lengthA = a.size();
    // Keeps a single row of the edit table, with diagonal holding the previous row's value to the
    // left. "kitten" against "sitting" gives 3.
    std::vector<int> row(lengthA + 1);
    for (int i = 0; i <= lengthA; ++i) {
        row[i] = i;
    }
    for (int j = 0; j < b.size(); ++j) {
        int diagonal = row[0];
        row[0] = j + 1;
        const QChar c = b.at(j);
        for (int i = 1; i <= lengthA; ++i) {
            const int above = row[i];
            row[i] = std::min({row[i - 1] + 1, above + 1, diagonal + (a.at(i - 1) == c ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[lengthA];
}

QString stripDiscSuffix(const QString &text)
{
    int punctuation = -1;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(':') || c == QLatin1Char('-') || c == QLatin1Char('(')) {
            punctuation = i;
            break;
        }
    }
    const int disc = discWordExpression().match(text).capturedStart();
    // The later of the two, not the first: "Hits - CD 2" keeps "Hits -".
    const int position = std::max(punctuation, disc);
    // A match at position 0 (the text starts with the word or punctuation), or no match at all,
    // leaves the text whole, so "Disc 2" stays as it is.
    if (position <= 0) {
        return text;
    }
    return text.left(position).trimmed();
}

int minEditDistance(const QString &key, const QStringList &parts)
{
    bool any = false;
    int best = 0;
    for (const QString &part : parts) {
        // Distances are negated, so the result is minus the smallest distance. An exact match
        // returns 0 at once, and an empty list also gives 0.
        const int distance = levenshteinDistance(part, key);
        if (distance == 0) {
            return 0;
        }
        if (!any || -distance > best) {
            best = -distance;
            any = true;
        }
    }
    return best;
}

bool isDiscFolderName(const QString &name)
{
    return discFolderExpression().match(name).hasMatch();
}

FileScoringKeys fileScoringKeys(const Track *track)
{
    const Tags *tags = track ? track->tags() : nullptr;
    if (!tags) {
        return FileScoringKeys();
    }
    FileScoringKeys keys;
    keys.title = comparisonKey(tags->title());
    // The file's album is compared unstripped.
    keys.album = comparisonKey(tags->albumString());
    keys.artist = comparisonKey(tags->artistString());
    keys.pathParts = pathParts(tags->path(), Core::instance()->musicFolder());
    return keys;
}

void scoreFix(Fix *fix)
{
    Track *track = fix ? fix->track() : nullptr;
    if (!track || !track->tags()) {
        return;
    }
    scoreFix(fix, fileScoringKeys(track));
}

void scoreFix(Fix *fix, const FileScoringKeys &keys)
{
    Track *track = fix ? fix->track() : nullptr;
    Tags *tags = track ? track->tags() : nullptr;
    if (!tags) {
        return;
    }
    Album *album = fix->album();

    int score = 0;
    if (FolderNode *folder = track->folder()) {
        if (!isDiscFolderName(folder->name())) {
            // In an ordinary folder, each track of difference between the fix's track count and
            // the folder's tracks costs a point. Disc folders hold only part of a release and are
            // left out.
            score = -std::abs(fix->trackCount() - folder->tracks().size());
        }
    }

    const QString title = comparisonKey(fix->title());
    // Empty keys from the file are skipped, so untagged fields neither help nor hurt.
    if (!keys.title.isEmpty()) {
        score -= levenshteinDistance(title, keys.title);
    }

    const QString albumTitle = comparisonKey(stripDiscSuffix(fix->albumString()));
    if (!keys.album.isEmpty()) {
        score -= levenshteinDistance(albumTitle, keys.album);
    }

    const QString artist = comparisonKey(fix->artistString());
    if (!keys.artist.isEmpty()) {
        score -= levenshteinDistance(artist, keys.artist);
    }

    if (fix->trackNumber() > 0 && fix->trackNumber() == tags->trackNumber()) {
        score += 20;
    }
    if (album && fix->trackCount() == album->candidateTracks().size()) {
        score += 20;
    }

    const QStringList &parts = keys.pathParts;
    score += minEditDistance(title, parts);
    // Equal keys (a self-titled single) count once.
    if (albumTitle != title) {
        score += minEditDistance(albumTitle, parts);
    }
    // As with the album above, a key equal to one already matched against the path is not counted
    // again.
    if (artist != albumTitle && artist != title) {
        score += minEditDistance(artist, parts);
    }

    fix->setScore(applyWeight(score, fix->weight()));
}

bool compareFixScore(const Fix *a, const Fix *b)
{
    return a && b && a->scoresHigherThan(b);
}

void sortFixesByScore(QList<Fix *> &fixes)
{
    std::sort(fixes.begin(), fixes.end(), compareFixScore);
}
