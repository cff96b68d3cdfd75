#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

class Track;

// One folder below the music folder, holding the tracks found directly in it.
// A node owns its children; children are kept by name so that they are met in
// ascending name order.
class FolderNode
{
public:
    explicit FolderNode(const QString &name, FolderNode *parent = nullptr);
    ~FolderNode();

    FolderNode(const FolderNode &) = delete;
    FolderNode &operator=(const FolderNode &) = delete;

    FolderNode *parent() const { return m_parent; }
    const QMap<QString, FolderNode *> &children() const { return m_children; }
    QString name() const { return m_name; }
    const QList<Track *> &tracks() const { return m_tracks; }

    void addTrack(Track *track) { m_tracks.append(track); }
    // Drops every track and every child node; the node itself stays.
    void clear();

    // The child of that name, created and entered in children() when missing.
    FolderNode *childOrCreate(const QString &name);

    // The names from the root down to this node joined by "/"; it begins with
    // the music folder's own name.
    QString treePath() const;
    // The node's folder on disk: the music folder's parent, "/", treePath().
    QString absolutePath() const;

    // True when every track here is a Duplicate, every child is all duplicates
    // in turn (so also for a node with neither), and every file on disk below
    // the folder that a scan would take is one of those tracks.
    bool isAllDuplicates() const;

private:
    bool tracksAllDuplicates() const;
    void collectTrackPaths(QSet<QString> &paths) const;

    FolderNode *m_parent;
    QMap<QString, FolderNode *> m_children;
    QString m_name;
    QList<Track *> m_tracks;
};
