#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaProperty>
#include <QString>
#include <QVariant>

class Tags;

// The kind of value a tag holds; it decides what counts as empty and as different.
enum class TagTypeCode : int
{
    Image = 0,
    String = 1,
    Int = 2,
    Bool = 3,
};

// One of the 18 tags the system knows. Built once, never deleted.
class TagDefinition
{
public:
    virtual ~TagDefinition();

    // The fixed list, in the order of every Fix's change records.
    static const QList<const TagDefinition *> &all();
    // Position of the definition with that property name in all(), or -1.
    static int indexOf(const QString &name);
    // The definition with that property name, or null.
    static const TagDefinition *forName(const QString &name);

    // The Tags property name; also the key of a Fix's change record.
    const QString &name() const { return m_name; }
    // The same as Latin-1 bytes, for QObject::property.
    const char *propertyName() const { return m_propertyName.constData(); }
    // The property of that name read from the tags, as QObject::property would.
    QVariant read(const Tags *tags) const;
    // The TagLib property-map key as Latin-1 text; empty for trackCount and diskCount.
    const QString &key() const { return m_key; }
    // Translated in the Fix context.
    const QString &label() const { return m_label; }
    // A change of this tag is drawn as a badge in the track list.
    bool isListed() const { return m_listed; }

    virtual TagTypeCode type() const = 0;
    virtual bool isEmpty(const QVariant &value) const;
    virtual bool differs(const QVariant &a, const QVariant &b) const;

protected:
    TagDefinition(const QString &name, const QString &key, const QString &label, bool listed);

private:
    const QString m_name;
    const QByteArray m_propertyName;
    // Looked up once: change records read it for every tag of every fix of a run.
    const QMetaProperty m_property;
    const QString m_key;
    const QString m_label;
    const bool m_listed;
};

// Values are pictures (QImage), or their encoded bytes or a digest of them
// (QByteArray): change records compare bytes so that no decoded picture has to
// be kept for the run.
class ImageTagDefinition : public TagDefinition
{
public:
    ImageTagDefinition(const QString &name, const QString &key, const QString &label, bool listed);

    TagTypeCode type() const override { return TagTypeCode::Image; }
    bool isEmpty(const QVariant &value) const override;
    bool differs(const QVariant &a, const QVariant &b) const override;

    // SHA-1 of encoded picture bytes, or empty bytes when Qt cannot read an
    // image from them (no picture, or a broken one). Reads the header only.
    static QByteArray digest(const QByteArray &encoded);
};

class StringTagDefinition : public TagDefinition
{
public:
    StringTagDefinition(const QString &name, const QString &key, const QString &label, bool listed);

    TagTypeCode type() const override { return TagTypeCode::String; }
    bool isEmpty(const QVariant &value) const override;
};

class IntTagDefinition : public TagDefinition
{
public:
    IntTagDefinition(const QString &name, const QString &key, const QString &label, bool listed, int minimum,
                     int maximum);

    TagTypeCode type() const override { return TagTypeCode::Int; }
    bool isEmpty(const QVariant &value) const override;

    // The range the integer editor offers.
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }

private:
    const int m_minimum;
    const int m_maximum;
};

class BoolTagDefinition : public TagDefinition
{
public:
    BoolTagDefinition(const QString &name, const QString &key, const QString &label, bool listed);

    TagTypeCode type() const override { return TagTypeCode::Bool; }
    bool isEmpty(const QVariant &value) const override;
};
