#include "pipeline/foldernode.h"

#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/directoryfilesource.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

FolderNode::FolderNode(const QString &name, FolderNode *parent) : m_parent(parent), m_name(name)
{}

FolderNode::~FolderNode()
{
    qDeleteAll(m_children);
}

void FolderNode::clear()
{
    qDeleteAll(m_children);
    m_children.clear();
    m_tracks.clear();
}

FolderNode *FolderNode::childOrCreate(const QString &name)
{
    auto it = m_children.find(name);
    if (it == m_children.end()) {
        it = m_children.insert(name, new FolderNode(name, this));
    }
    return it.value();
}

QString FolderNode::treePath() const
{
    QStringList names;
    for (const FolderNode *node = this; node; node = node->m_parent) {
        names.prepend(node->m_name);
    }
    return names.join(QLatin1Char('/'));
}

QString FolderNode::absolutePath() const
{
    // Cleaned, so that a music folder directly below "/" gives no doubled separator.
    return QDir::cleanPath(QFileInfo(Core::instance()->musicFolder()).absolutePath() + QLatin1Char('/') +
                           treePath());
}

bool FolderNode::isAllDuplicates() const
{
    if (!tracksAllDuplicates()) {
        return false;
    }
    // Moving a link, or a folder reached through one, would move what it
    // points at rather than the folders the tracks were found in. The music
    // folder itself may well be a link; only what lies below it counts.
    for (const FolderNode *node = this; node; node = node->m_parent) {
        if ((node == this || node->m_parent) && QFileInfo(node->absolutePath()).isSymLink()) {
            return false;
        }
    }
    // The tree holds only the tracks of this run (of this step, in a stepped job),
    // while the folder is moved whole: so every file on disk that the scan would
    // take must be one of them. Files of other steps, files the scanner could not
    // read and anything the walk could not look into keep the folder in place.
    QSet<QString> paths;
    collectTrackPaths(paths);
    DirectoryFileSource source;
    source.setFolder(absolutePath());
    source.load();
    if (!source.isComplete()) {
        return false;
    }
    for (const QFileInfo &file : qAsConst(source.files())) {
        if (!paths.contains(file.filePath())) {
            return false;
        }
    }
    return true;
}

bool FolderNode::tracksAllDuplicates() const
{
    for (const Track *track : m_tracks) {
        if (track->status() != static_cast<int>(TrackStatus::Duplicate)) {
            return false;
        }
    }
    for (const FolderNode *child : m_children) {
        if (!child->tracksAllDuplicates()) {
            return false;
        }
    }
    return true;
}

void FolderNode::collectTrackPaths(QSet<QString> &paths) const
{
    for (const Track *track : m_tracks) {
        if (track->tags()) {
            paths.insert(track->tags()->path());
        }
    }
    for (const FolderNode *child : m_children) {
        child->collectTrackPaths(paths);
    }
}
