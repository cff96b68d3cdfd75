// Developer tool: runs the Worker over a music folder to completion without a window, optionally
// applies every Ready to Fix track and moves the duplicates, and prints a JSON summary: the step of
// a multi-step job, the tracks by status, the albums with their chosen releases and the run's log.
// Its settings and caches are its own ("Corvalen Headless"), never those of the application.

#include "model/album.h"
#include "model/appconstants.h"
#include "model/log.h"
#include "model/option.h"
#include "model/release.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"
#include "run/fixer.h"
#include "run/worker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QThread>

#include <cstdio>

namespace {

// Printed to stderr with exit code 2 on any bad argument, and to stdout with exit code 0 for
// --help.
const char kUsage[] = "Usage: corvalen-headless [--standin URL] [--setting KEY=VALUE]... "
                      "[--option KEY=on|off]... [--apply] FOLDER\n";

// Status changes reach Core's lists through queued calls on this thread.
void settle()
{
    // Each pass delivers the events posted so far. Repeating lets events posted while earlier ones
    // were handled be delivered too, up to three rounds deep.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
    }
}

// Gives the textual id used as a JSON key. It falls back to the plain number when trackStatusInfo
// has no entry, so an unknown status 7 becomes "7".
QString statusId(int status)
{
    const TrackStatusInfo *info = trackStatusInfo(status);
    return info ? info->id : QString::number(status);
}

QJsonObject tracksByStatus()
{
    // Walks every known status by index and lists the tracks Core holds with it, as paths below
    // the music folder; a track without tags adds an empty string.
    QJsonObject byStatus;
    Core *core = Core::instance();
    for (int i = 0; i < trackStatusCount(); ++i) {
        const TrackStatusInfo *info = trackStatusInfoAt(i);
        QStringList paths;
        const QList<Track *> tracks = core->tracksWithStatus(info->value);
        for (const Track *track : tracks) {
            paths.append(track->tags() ? core->pathBelowMusicFolder(track->tags()->path()) : QString());
        }
        // Statuses with no tracks are left out of the object. Paths are sorted, so two runs over
        // the same folder print the same order.
        if (!paths.isEmpty()) {
            paths.sort();
            byStatus.insert(info->id, QJsonArray::fromStringList(paths));
        }
    }
    return byStatus;
}

QJsonArray albums()
{
    QJsonArray list;
    const QList<Album *> albums = Core::instance()->albums();
    for (const Album *album : albums) {
        // Here "tracks" is how many tracks the album groups, while the release's own "tracks"
        // below is its trackCount, so the two can be compared.
        QJsonObject entry{{QStringLiteral("title"), album->title()},
                          {QStringLiteral("artist"), album->artistString()},
                          {QStringLiteral("tracks"), album->tracks().size()}};
        if (const Release *release = album->release()) {
            entry.insert(QStringLiteral("release"),
                         QJsonObject{{QStringLiteral("id"), release->id()},
                                     {QStringLiteral("year"), release->year()},
                                     {QStringLiteral("country"), release->country()},
                                     {QStringLiteral("format"), release->format()},
                                     {QStringLiteral("tracks"), release->trackCount()}});
        } else {
            // The key is always present: null marks an album with no chosen release.
            entry.insert(QStringLiteral("release"), QJsonValue::Null);
        }
        list.append(entry);
    }
    return list;
}

QJsonArray logEntries()
{
    QJsonArray list;
    const QList<Log *> logs = Core::instance()->logs();
    // Entries keep the order of Core's log list.
    for (const Log *log : logs) {
        list.append(QJsonObject{{QStringLiteral("level"), log->level()},
                                {QStringLiteral("message"), log->message()}});
    }
    return list;
}

// The step this run took of a multi-step job; null when the folder was taken whole.
QJsonValue stepOfJob()
{
    const StepsState steps = Core::instance()->stepsState();
    // A job of one step, or none, takes the whole folder at once, so no step object is printed.
    if (steps.steps < 2) {
        return QJsonValue::Null;
    }
    // "left" counts the steps after this one: with 4 steps and current 3, left is 1.
    return QJsonObject{
        {QStringLiteral("number"), steps.current},
        {QStringLiteral("of"), steps.steps},
        {QStringLiteral("left"), steps.steps - steps.current},
        {QStringLiteral("files"), steps.totalFiles},
        {QStringLiteral("note"),
         QStringLiteral("Step %1 of %2, %3 left: the tracks and duplicates found are this step's only.")
             .arg(steps.current)
             .arg(steps.steps)
             .arg(steps.steps - steps.current)}};
}

bool runWorker()
{
    // Heap-allocated, and deleted only after its thread has ended and been waited for.
    auto *worker = new Worker;
    // Set only when Worker emits finished. If the thread ends without that signal, the run counts
    // as unfinished and the tool exits with 1.
    bool finished = false;
    QEventLoop loop;
    QObject::connect(worker, &Worker::finished, &loop, [&finished] { finished = true; });
    // Queued, so the quit reaches the loop as an event on this thread; a quit made before
    // loop.exec starts would have no effect.
    QObject::connect(worker->workerThread(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    worker->start();
    loop.exec();
    // The loop ends on a queued event, so the thread may still be winding down; wait blocks until
    // it has fully returned, before the Worker is deleted.
    worker->workerThread()->wait();
    // finished() was posted before the thread's end; take it in.
    settle();
    delete worker;
    // This second pass delivers what the Worker's destruction posted, so Core's lists are settled
    // before the summary reads them.
    settle();
    return finished;
}

QJsonObject applyAll()
{
    // On the stack, so it lives only for the apply.
    Fixer fixer;
    QEventLoop loop;
    // Queued for the same reason as in runWorker: a finished signal emitted before loop.exec runs
    // still ends the loop.
    QObject::connect(&fixer, &Fixer::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QJsonArray errors;
    // Each error text the Fixer reports is kept in order and returned under "errors".
    QObject::connect(&fixer, &Fixer::error, &loop, [&errors](const QString &text) { errors.append(text); });
    fixer.start();
    loop.exec();
    settle();
    QJsonObject counts;
    // Counts after the apply: tracks written, tracks whose fix failed and duplicates moved away,
    // each keyed by its status id.
    for (TrackStatus status : {TrackStatus::Fixed, TrackStatus::ErrorFixing, TrackStatus::Removed}) {
        counts.insert(statusId(int(status)), Core::instance()->countWithStatus(int(status)));
    }
    counts.insert(QStringLiteral("errors"), errors);
    return counts;
}

// Splits at the first '=': "a=b=c" gives key "a" and value "b=c", and "a=" gives an empty value. A
// missing '=' (index -1) or an empty key (index 0) is refused.
bool splitPair(const QString &text, QString *key, QString *value)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0) {
        return false;
    }
    *key = text.left(equals);
    *value = text.mid(equals + 1);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(AppConstants::organisationName());
    QCoreApplication::setOrganizationDomain(AppConstants::organisationDomain());
    // The " Headless" suffix gives QSettings a store of its own, apart from the application's.
    QCoreApplication::setApplicationName(AppConstants::name() + QStringLiteral(" Headless"));
    QCoreApplication::setApplicationVersion(AppConstants::version());

    QCommandLineParser parser;
    const QCommandLineOption standIn(
        QStringLiteral("standin"), QStringLiteral("Every service address at URL, with stand-in credentials."),
        QStringLiteral("URL"));
    const QCommandLineOption setting(QStringLiteral("setting"), QStringLiteral("Stores a setting first."),
                                     QStringLiteral("KEY=VALUE"));
    const QCommandLineOption option(QStringLiteral("option"), QStringLiteral("Sets a fix option."),
                                    QStringLiteral("KEY=on|off"));
    const QCommandLineOption apply(
        QStringLiteral("apply"),
        QStringLiteral("Applies every Ready to Fix track and moves the duplicates."));
    parser.addOptions({standIn, setting, option, apply});
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The music folder."));
    // The positional check comes first, so --help without a folder also ends here, with exit code
    // 2.
    if (!parser.parse(app.arguments()) || parser.positionalArguments().size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Opened after the application names are set, so it writes into the headless store.
    QSettings settings;
    if (parser.isSet(standIn)) {
        const QString url = parser.value(standIn);
        // Every service address points at the one given URL.
        for (const char *key : {"acoustIdUrl", "musicBrainzUrl", "lastFmUrl", "discogsUrl", "lyricsUrl"}) {
            settings.setValue(QLatin1String(key), url);
        }
        settings.setValue(QStringLiteral("remoteCacheUrl"), QString());
        // The stand-in takes any key; real credentials come with --setting.
        for (const char *key : {"acoustIdClientKey", "lastFmApiKey", "discogsKey", "discogsSecret"}) {
            settings.setValue(QLatin1String(key), QStringLiteral("standin"));
        }
    }
    // The --setting values are written after the --standin ones, so for the same key they win.
    for (const QString &pair : parser.values(setting)) {
        QString key;
        QString value;
        // A pair without '=' or with an empty key stops the tool with the usage text.
        if (!splitPair(pair, &key, &value)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        settings.setValue(key, value);
    }
    for (const QString &pair : parser.values(option)) {
        QString key;
        QString value;
        // An unknown key (null from Option::forKey) and a pair without '=' both leave a null
        // option and are reported alike.
        Option *fixOption = splitPair(pair, &key, &value) ? Option::forKey(key) : nullptr;
        // Only the exact lowercase words "on" and "off" are accepted.
        if (!fixOption || (value != QLatin1String("on") && value != QLatin1String("off"))) {
            std::fprintf(stderr, "corvalen-headless: unknown option %s\n", qPrintable(pair));
            return 2;
        }
        fixOption->setValue(value == QLatin1String("on"));
    }
    // Flushes the stored values before the folder is loaded and the run starts.
    settings.sync();

    const QString folder = parser.positionalArguments().first();
    if (!QDir(folder).exists()) {
        std::fprintf(stderr, "corvalen-headless: no folder %s\n", qPrintable(folder));
        // Exit code 1, apart from the usage errors, which return 2.
        return 1;
    }
    Core *core = Core::instance();
    core->setMusicFolder(folder);
    Fixer::recoverInterruptedMoves();
    core->loadFiles();

    const bool finished = runWorker();
    // Built before any apply, so step, tracks and albums describe the run's result, not the
    // apply's.
    QJsonObject summary{{QStringLiteral("folder"), core->musicFolder()},
                        {QStringLiteral("finished"), finished},
                        {QStringLiteral("step"), stepOfJob()},
                        {QStringLiteral("tracks"), tracksByStatus()},
                        {QStringLiteral("albums"), albums()}};
    // An apply only follows a finished run; otherwise the summary has no "applied" key.
    if (finished && parser.isSet(apply)) {
        summary.insert(QStringLiteral("applied"), applyAll());
    }
    // Added last, so the log also holds what the apply wrote.
    summary.insert(QStringLiteral("log"), logEntries());
    std::fputs(QJsonDocument(summary).toJson(QJsonDocument::Indented).constData(), stdout);
    // The exit code depends only on whether the run finished; apply errors show under "applied"
    // but still leave it at 0.
    return finished ? 0 : 1;
}
