/*
 * Makes the fixed set of fix options once, in a registry that is never freed, and reads and writes
 * each option's value through the application settings. all() and forKey() both go through
 * OptionRegistry::instance(), so the first call from any thread makes every option. value() reads
 * through SettingsReader, which shares a thread's settings object while a ThreadScope lives there.
 * setValue() and resetAll() write through a new QSettings and then emit valueChanged, so listeners
 * learn the new value.
 */
#include "model/option.h"

#include "model/settingsreader.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QSettings>
#include <QThread>

// Both containers hold the same pointers: list keeps the table's order for showing, and byKey
// finds an option by its settings key.
struct OptionRegistry
{
    QList<Option *> list;
    QHash<QString, Option *> byKey;

    static OptionRegistry &instance();
};

Option::Option(const QString &key, const QString &title, const QString &description, bool defaultValue)
    : m_key(key), m_title(title), m_description(description), m_defaultValue(defaultValue)
{}

OptionRegistry &OptionRegistry::instance()
{
    // Thread-safe static initialisation creates the six options exactly once,
    // whichever thread asks first.
    // Never destroyed: the options live until the process ends.
    static OptionRegistry *const r = [] {
        auto *made = new OptionRegistry;
        // Titles and descriptions are only marked by QT_TRANSLATE_NOOP in the "QObject" context;
        // they are translated here, once, with whatever translators are installed when the
        // registry is first made.
        const auto tr = [](const char *text) { return QCoreApplication::translate("QObject", text); };
        struct Row
        {
            const char *key;
            const char *title;
            const char *description;
            bool defaultValue;
        };
        static const Row rows[] = {
            {"albumart", QT_TRANSLATE_NOOP("QObject", "Cover Art"),
             QT_TRANSLATE_NOOP("QObject", "Add or fix album artwork"), true},
            {"genre", QT_TRANSLATE_NOOP("QObject", "Genre"),
             QT_TRANSLATE_NOOP("QObject", "Add or fix genre information"), true},
            {"incompleteAlbums", QT_TRANSLATE_NOOP("QObject", "Don't fix incomplete albums"),
             QT_TRANSLATE_NOOP("QObject", "Uncheck incomplete albums by default"), true},
            {"duplicates", QT_TRANSLATE_NOOP("QObject", "Duplicates"),
             QT_TRANSLATE_NOOP("QObject", "Detect duplicate songs"), false},
            {"lyrics", QT_TRANSLATE_NOOP("QObject", "Lyrics"),
             QT_TRANSLATE_NOOP("QObject", "Add or fix song lyrics"), false},
            {"clearComments", QT_TRANSLATE_NOOP("QObject", "Clear Comments"),
             QT_TRANSLATE_NOOP("QObject", "Clear Comment tags"), false},
        };
        // The options' queued slots must run on a thread that lives as long as
        // they do; a thread that created them may end long before.
        QThread *home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
        for (const Row &row : rows) {
            auto *option = new Option(QString::fromLatin1(row.key), tr(row.title), tr(row.description),
                                      row.defaultValue);
            if (home && option->thread() != home) {
                option->moveToThread(home);
            }
            made->list.append(option);
            made->byKey.insert(option->key(), option);
        }
        return made;
    }();
    return *r;
}

const QList<Option *> &Option::all()
{
    return OptionRegistry::instance().list;
}

Option *Option::forKey(const QString &key)
{
    // A key that no option has gives null.
    return OptionRegistry::instance().byKey.value(key, nullptr);
}

bool Option::value() const
{
    // A key with no stored value gives the option's default; "duplicates", never set, reads false.
    return SettingsReader::value(m_key, m_defaultValue).toBool();
}

void Option::setValue(bool value)
{
    QSettings().setValue(m_key, value);
    emit valueChanged(value);
}

void Option::resetAll()
{
    // Removing the key rather than storing the default makes value() return the default; each
    // signal carries that same default, so listeners agree with a later read.
    for (Option *option : all()) {
        QSettings().remove(option->key());
        emit option->valueChanged(option->defaultValue());
    }
}
