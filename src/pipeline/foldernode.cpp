#include "pipeline/foldernode.h"

#include "model/track.h"
#include "pipeline/core.h"

#include <QDir>
#include <QFileInfo>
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

QString FolderNode::relativePath() const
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
                           relativePath());
}

bool FolderNode::isAllDuplicates() const
{
    for (const Track *track : m_tracks) {
        if (track->status() != static_cast<int>(TrackStatus::Duplicate)) {
            return false;
        }
    }
    for (const FolderNode *child : m_children) {
        if (!child->isAllDuplicates()) {
            return false;
        }
    }
    return true;
}
