/*
 * Holds the process-wide table of all 18 tag definitions and the per-kind rules that decide when a
 * tag value is empty or changed. The table is built on first use and never freed. Each definition
 * looks up its Tags meta-property once, in its constructor, so change records can read any tag of
 * a Tags object by name. Subclasses override isEmpty and differs for pictures, strings, integers
 * and booleans. Cover pictures are compared through SHA-1 digests of their encoded bytes rather
 * than decoded images.
 */
#include "model/tagdefinition.h"

#include "model/tags.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QImage>
#include <QImageReader>

namespace {

// The list keeps the definitions in record order, and indexByName maps each property name to its
// position in that list.
struct DefinitionTable
{
    QList<const TagDefinition *> list;
    QHash<QString, int> indexByName;
};

// A function-local static is initialised once, on first call, and C++ makes that initialisation
// thread-safe, so several threads may ask for the table at the same time.
const DefinitionTable &definitionTable()
{
    // Never deleted: definitions outlive every change record, also during exit.
    static const DefinitionTable *const table = [] {
        // QT_TRANSLATE_NOOP only marks each text for extraction; the label lambda translates it at
        // run time in the "Fix" context.
        const auto label = [](const char *text) { return QCoreApplication::translate("Fix", text); };
        const auto s = [&](const char *name, const char *key, const char *text, bool listed) {
            return new StringTagDefinition(QLatin1String(name), QLatin1String(key), label(text), listed);
        };
        // Every integer tag gets 0 as its editor minimum; only the maximum is given per tag.
        const auto i = [&](const char *name, const char *key, const char *text, bool listed, int maximum) {
            return new IntTagDefinition(QLatin1String(name), QLatin1String(key), label(text), listed, 0,
                                        maximum);
        };
        auto *t = new DefinitionTable;
        // The order of this list is the order of every Fix's change records, so inserting or
        // moving an entry shifts the index of every definition after it.
        t->list = {
            new ImageTagDefinition(QStringLiteral("coverArt"), QStringLiteral("COVER"),
                                   label(QT_TRANSLATE_NOOP("Fix", "Cover")), true),
            s("title", "TITLE", QT_TRANSLATE_NOOP("Fix", "Title"), true),
            s("artistString", "ARTIST", QT_TRANSLATE_NOOP("Fix", "Artist"), true),
            s("artistSort", "ARTISTSORT", QT_TRANSLATE_NOOP("Fix", "Sort Artist as"), false),
            s("albumString", "ALBUM", QT_TRANSLATE_NOOP("Fix", "Album"), true),
            s("albumArtist", "ALBUMARTIST", QT_TRANSLATE_NOOP("Fix", "Album Artist"), false),
            s("albumArtistSort", "ALBUMARTISTSORT", QT_TRANSLATE_NOOP("Fix", "Sort Album Artist as"), false),
            s("composer", "COMPOSER", QT_TRANSLATE_NOOP("Fix", "Composer"), true),
            s("composerSort", "COMPOSERSORT", QT_TRANSLATE_NOOP("Fix", "Sort Composer as"), false),
            s("genre", "GENRE", QT_TRANSLATE_NOOP("Fix", "Genre"), true),
            s("lyrics", "LYRICS", QT_TRANSLATE_NOOP("Fix", "Lyrics"), true),
            i("trackNumber", "TRACKNUMBER", QT_TRANSLATE_NOOP("Fix", "Track #"), true, 9999),
            i("trackCount", "", QT_TRANSLATE_NOOP("Fix", "Track Count"), false, 9999),
            i("diskNumber", "DISCNUMBER", QT_TRANSLATE_NOOP("Fix", "Disk #"), false, 9999),
            i("diskCount", "", QT_TRANSLATE_NOOP("Fix", "Disk Count"), false, 9999),
            i("year", "DATE", QT_TRANSLATE_NOOP("Fix", "Year"), true, 2050),
            new BoolTagDefinition(QStringLiteral("compilation"), QStringLiteral("COMPILATION"),
                                  label(QT_TRANSLATE_NOOP("Fix", "Compilation")), false),
            s("comment", "COMMENT", QT_TRANSLATE_NOOP("Fix", "Comment"), false),
        };
        // Each name maps to its list position, so forName("year") finds the entry at index 15.
        for (int n = 0; n < t->list.size(); ++n) {
            t->indexByName.insert(t->list.at(n)->name(), n);
        }
        return t;
    }();
    return *table;
}

} // namespace

// The name doubles as the Tags property name, so its Latin-1 bytes are used to look up the
// QMetaProperty that read() later uses.
TagDefinition::TagDefinition(const QString &name, const QString &key, const QString &label, bool listed)
    : m_name(name), m_propertyName(name.toLatin1()),
      m_property(Tags::staticMetaObject.property(
          Tags::staticMetaObject.indexOfProperty(m_propertyName.constData()))),
      m_key(key), m_label(label), m_listed(listed)
{
    // Catches, in debug builds only, a name that is not a Tags property; in release builds
    // m_property simply stays invalid.
    Q_ASSERT(m_property.isValid());
}

TagDefinition::~TagDefinition() = default;

QVariant TagDefinition::read(const Tags *tags) const
{
    // With no tags there is no value, so read() gives an invalid QVariant instead of dereferencing
    // null.
    if (!tags) {
        return QVariant();
    }
    // A class that adds no properties to those of Tags cannot hide one of them under the same name.
    if (tags->metaObject()->propertyCount() == Tags::staticMetaObject.propertyCount()) {
        return m_property.read(tags);
    }
    return tags->property(m_propertyName.constData());
}

const QList<const TagDefinition *> &TagDefinition::all()
{
    return definitionTable().list;
}

int TagDefinition::indexOf(const QString &name)
{
    // An unknown name gives -1; forName turns that into null.
    return definitionTable().indexByName.value(name, -1);
}

const TagDefinition *TagDefinition::forName(const QString &name)
{
    const int index = indexOf(name);
    return index < 0 ? nullptr : all().at(index);
}

bool TagDefinition::isEmpty(const QVariant &value) const
{
    // The base rule counts only a null variant as empty; the subclasses widen it per kind.
    return value.isNull();
}

bool TagDefinition::differs(const QVariant &a, const QVariant &b) const
{
    // Plain QVariant equality; ImageTagDefinition overrides this so pictures are compared by bytes
    // where possible.
    return a != b;
}

ImageTagDefinition::ImageTagDefinition(const QString &name, const QString &key, const QString &label,
                                       bool listed)
    : TagDefinition(name, key, label, listed)
{}

// A value is empty when it is null, when it is a QByteArray with no bytes (an empty digest
// included), or when it is a null QImage.
bool ImageTagDefinition::isEmpty(const QVariant &value) const
{
    if (value.isNull()) {
        return true;
    }
    if (value.userType() == QMetaType::QByteArray) {
        return value.toByteArray().isEmpty();
    }
    return value.value<QImage>().isNull();
}

bool ImageTagDefinition::differs(const QVariant &a, const QVariant &b) const
{
    // When both sides are byte arrays, such as two digests, they are compared directly and nothing
    // is decoded; any other pair is compared as QImage.
    if (a.userType() == QMetaType::QByteArray && b.userType() == QMetaType::QByteArray) {
        return a.toByteArray() != b.toByteArray();
    }
    return a.value<QImage>() != b.value<QImage>();
}

QByteArray ImageTagDefinition::digest(const QByteArray &encoded)
{
    // No bytes means no picture, so the digest is empty and isEmpty() treats it as empty.
    if (encoded.isEmpty()) {
        return QByteArray();
    }
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // canRead() checks only the header for a known format, so a picture whose header no reader
    // accepts yields an empty digest, the same as having no picture.
    if (!reader.canRead()) {
        return QByteArray();
    }
    // The hash covers all the encoded bytes, so identical embedded files give equal digests and
    // differs() finds no change.
    return QCryptographicHash::hash(encoded, QCryptographicHash::Sha1);
}

StringTagDefinition::StringTagDefinition(const QString &name, const QString &key, const QString &label,
                                         bool listed)
    : TagDefinition(name, key, label, listed)
{}

bool StringTagDefinition::isEmpty(const QVariant &value) const
{
    // A null variant or "" is empty; a string of spaces is not.
    return value.isNull() || value.toString().isEmpty();
}

IntTagDefinition::IntTagDefinition(const QString &name, const QString &key, const QString &label, bool listed,
                                   int minimum, int maximum)
    : TagDefinition(name, key, label, listed), m_minimum(minimum), m_maximum(maximum)
{}

bool IntTagDefinition::isEmpty(const QVariant &value) const
{
    // toInt() gives 0 for a null variant and for text that is not a number, so null, 0 and "abc"
    // all count as empty.
    return value.toInt() == 0;
}

BoolTagDefinition::BoolTagDefinition(const QString &name, const QString &key, const QString &label,
                                     bool listed)
    : TagDefinition(name, key, label, listed)
{}

bool BoolTagDefinition::isEmpty(const QVariant &value) const
{
    // Only null counts as empty, so false is a real value and differs from true.
    return value.isNull();
}
