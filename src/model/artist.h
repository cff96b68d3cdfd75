#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Names from tags and web services are compared and filed under these keys.
QString comparisonKey(const QString &name);
QString looseComparisonKey(const QString &text);
QString foldAccents(const QString &text);
QString sha1Hex(const QString &text);
QString replaceCurlyApostrophe(const QString &text);
QString cacheLocation();
QString coverArtCacheDir();

// One artist, shared by every name with the same comparison key.
class Artist : public QObject
{
    Q_OBJECT

public:
    static Artist *forKey(const QString &key);
    static Artist *forName(const QString &name);
    static int count();
    static void deleteAll();
    static QList<Artist *> all();

    QString id() const { return m_id; }
    void setId(const QString &id) { m_id = id; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString sortName() const { return m_sortName; }
    void setSortName(const QString &sortName) { m_sortName = sortName; }
    QString key() const;

public slots:
    QString toString() const;

private:
    Artist() = default;

    QString m_id;
    QString m_name;
    QString m_sortName;
};
