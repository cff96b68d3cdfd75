#pragma once

#include "pipeline/filesource.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// Walks the music folder without recursion, keeping the files that may be audio.
class DirectoryFileSource final : public FileSource
{
public:
    DirectoryFileSource();

    void setFolder(const QString &folder) { m_folder = folder; }
    QString folder() const { return m_folder; }
    const QStringList &ignoredSuffixes() const { return m_ignoredSuffixes; }

    // Always succeeds; a missing or unreadable folder gives no files.
    bool load() override;
    QList<QFileInfo> &files() override { return m_files; }
    // False when the last load passed over something that may hold audio files:
    // a folder or file it could not read or name, a hidden folder or the
    // removed-duplicates folder. A missing folder counts as complete (it holds nothing).
    bool isComplete() const { return m_complete; }
    // Files of ours left beside the music by an interrupted write (hidden
    // names, never tracks), for the next run to finish or remove.
    const QStringList &leftovers() const { return m_leftovers; }
    // What the last load passed over, in the order met: the first kMaxSkippedNamed, and the count
    // of all of them.
    const QList<SkippedFile> &skipped() const { return m_skipped; }
    int skippedCount() const { return m_skippedCount; }

    static constexpr int kMaxSkippedNamed = 50;

private:
    class Name;
    static constexpr int kSuffixBuffer = 16;

    bool isIgnoredSuffix(const Name &name) const;
    void addFile(const Name &name, int prefixBytes, qint64 size);
    void skip(const QString &path, const QString &reason);
    // Our hidden files in a folder outside the walk.
    void addLeftoversIn(const QString &folder);

    QString m_folder;
    QStringList m_ignoredSuffixes;
    QList<QFileInfo> m_files;
    QStringList m_leftovers;
    QList<SkippedFile> m_skipped;
    int m_skippedCount = 0;
    QSet<QString> m_ignoredSuffixSet;
    // Sorted, for a look-up that makes nothing per file.
    std::vector<std::string> m_ignoredSuffixBytes;
    int m_longestIgnoredSuffix = 0;
    bool m_complete = true;
};
