/*
 * Turns artist and album names into keys for comparing and filing them, and keeps the process-wide
 * registry of Artist objects under such keys. comparisonKey and looseComparisonKey both lowercase
 * and simplify the text, strip characters in different ways, and end with foldAccents. The
 * registry is a mutex-guarded hash, so forKey, count, all and deleteAll may be called from any
 * thread. The registry owns every Artist it creates until deleteAll.
 */
#include "model/artist.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegExp>
#include <QStandardPaths>
#include <QVector>

#include <utility>

namespace {

// Each row maps every character in letters to its plain base letter; only lowercase forms are
// listed, so callers lowercase before folding.
struct AccentRow
{
    QChar base;
    QString letters;
};

const QVector<AccentRow> &accentTable()
{
    // Built once, on first use; C++ makes this static initialisation thread-safe.
    static const QVector<AccentRow> table = [] {
        const std::pair<char, const char *> rows[] = {
            {'a', "áàâäãåāăą"},  {'e', "éèêëēĕėęě"},  {'i', "íìıîïĩīĭį"}, {'o', "óòôöõōŏőơ"},
            {'u', "úùûüũūŭůűųư"}, {'c', "çćčĉċ"},     {'d', "đ"},         {'g', "ğĝġģǵ"},
            {'h', "ĥħ"},          {'j', "ĵ"},          {'k', "ķĸ"},        {'l', "ĺļľŀ"},
            {'n', "ñńņňŉŋ"},      {'r', "ŕŗř"},       {'s', "śŝſș"},      {'t', "ţťŧț"},
            {'w', "ŵ"},           {'y', "ýÿŷ"},       {'z', "źż"},
        };
        QVector<AccentRow> t;
        for (const auto &[base, letters] : rows) {
            t.append({QLatin1Char(base), QString::fromUtf8(letters)});
        }
        return t;
    }();
    return table;
}

struct ArtistRegistry
{
    QMutex mutex;
    QHash<QString, Artist *> artists;
};

ArtistRegistry &artistRegistry()
{
    static ArtistRegistry registry;
    return registry;
}

} // namespace

QString foldAccents(const QString &text)
{
    const QVector<AccentRow> &table = accentTable();
    QString result;
    result.reserve(text.size());
    // A character above 127 that no row lists is kept as it is.
    for (const QChar c : text) {
        QChar folded = c;
        // Everything in the table is above ASCII; skip the search for plain text.
        if (c.unicode() > 127) {
            for (const AccentRow &row : table) {
                if (row.letters.contains(c)) {
                    folded = row.base;
                    break;
                }
            }
        }
        result.append(folded);
    }
    return result;
}

// Example: "The Beatles and Friends" becomes "the beatles and friends", then "beatles and
// friends", then "beatlesfriends". A lone "The" survives, because simplified() drops its trailing
// space and leaves only three characters.
QString comparisonKey(const QString &name)
{
    QString text = name.simplified().toLower();
    if (text.size() > 4 && text.startsWith(QLatin1String("the "))) {
        text.remove(0, 4);
    }
    text.remove(QLatin1String(" and "));
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool asciiKept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (asciiKept || (u > 127 && c.isLetterOrNumber())) {
            kept.append(c);
        }
    }
    return foldAccents(kept);
}

// Keeps spaces, unlike comparisonKey. Example: "AC & DC!" becomes "ac and dc".
QString looseComparisonKey(const QString &text)
{
    // QRegExp's \w covers letters, digits, marks and the underscore of every script.
    static const QRegExp nonWord(QStringLiteral("[^\\w ]+"));
    QString key = text.simplified().toLower();
    key.replace(QLatin1String(" & "), QLatin1String(" and "));
    QRegExp rx = nonWord; // QRegExp keeps match state, so each call uses its own copy.
    key.remove(rx);
    return foldAccents(key);
}

QString sha1Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString replaceCurlyApostrophe(const QString &text)
{
    QString result = text;
    result.replace(QChar(0x2019), QLatin1Char('\''));
    return result;
}

QString cacheLocation()
{
    static const QString location = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return location;
}

QString coverArtCacheDir()
{
    static const QString dir = cacheLocation() + QStringLiteral("/files/");
    return dir;
}

Artist *Artist::forKey(const QString &key)
{
    ArtistRegistry &registry = artistRegistry();
    QMutexLocker locker(&registry.mutex);
    // operator[] inserts a null entry for a new key, which is then filled, so one key always
    // yields the same object.
    Artist *&artist = registry.artists[key];
    if (!artist) {
        artist = new Artist;
    }
    return artist;
}

Artist *Artist::forName(const QString &name)
{
    Artist *artist = forKey(comparisonKey(name));
    // Each call renames the shared artist, so the name last passed in wins.
    artist->setName(name);
    return artist;
}

int Artist::count()
{
    ArtistRegistry &registry = artistRegistry();
    QMutexLocker locker(&registry.mutex);
    return registry.artists.size();
}

QList<Artist *> Artist::all()
{
    ArtistRegistry &registry = artistRegistry();
    QMutexLocker locker(&registry.mutex);
    return registry.artists.values();
}

// The hash is swapped out under the lock and deleted outside it. Pointers handed out earlier must
// not be used afterwards.
void Artist::deleteAll()
{
    ArtistRegistry &registry = artistRegistry();
    QHash<QString, Artist *> artists;
    {
        QMutexLocker locker(&registry.mutex);
        artists.swap(registry.artists);
    }
    qDeleteAll(artists);
}

QString Artist::key() const
{
    // Recomputed from the current name, so after setName it can differ from the key the artist was
    // filed under.
    return comparisonKey(m_name);
}

QString Artist::toString() const
{
    return QStringLiteral("[@%1 %2]").arg(QString::fromLatin1(metaObject()->className()), m_name);
}
