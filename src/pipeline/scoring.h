#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class Fix;
class Track;

// Edit distance with unit costs over UTF-16 code units, case-sensitive.
int levenshteinDistance(const QString &a, const QString &b);

// An album title without a trailing disc or edition part: cut at the later of
// the first ':', '-' or '(' and the first word beginning with "cd", "disk" or
// "disc"; unchanged when that position is 0 or there is none.
QString stripDiscSuffix(const QString &text);

// 0 when a part equals the key, else minus the smallest edit distance to any
// part; 0 for no parts.
int minEditDistance(const QString &key, const QStringList &parts);

// True for a folder name that holds a word "cd", "disk" or "disc", optionally
// followed directly by one digit: such a folder holds only part of an album.
bool isDiscFolderName(const QString &name);

// How well the candidate fits the file's own tags, folder and path, scaled by
// its identification weight; stored as the fix's score.
void scoreFix(Fix *fix);

// The file's side of the score, the same for every candidate of a track.
struct FileScoringKeys
{
    QString title;
    QString album;
    QString artist;
    QStringList pathParts;
};
// From the track's tags and the music folder; empty without tags.
FileScoringKeys fileScoringKeys(const Track *track);
// scoreFix with the keys of the fix's own track made beforehand, for a track of several candidates.
void scoreFix(Fix *fix, const FileScoringKeys &keys);

bool compareFixScore(const Fix *a, const Fix *b);
// Highest score first; the order among equal scores is not kept.
void sortFixesByScore(QList<Fix *> &fixes);
