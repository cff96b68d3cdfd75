#include "pipeline/stepsstate.h"

#include "pipeline/core.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QVector>
#include <QtDebug>

#include <algorithm>
#include <utility>

namespace {

QString sourceText()
{
    Core *core = Core::instance();
    if (core->isITunes()) {
        return QString::fromLatin1(StepsKeys::kITunesSource);
    }
    // A file list is its own source: every list would otherwise share the
    // empty text, and a new list resume another list's job.
    if (core->musicFolder().isEmpty() && !core->fileListPath().isEmpty()) {
        return QDir::cleanPath(QFileInfo(core->fileListPath()).absoluteFilePath());
    }
    return core->musicFolder();
}

QString keyOf(const char *key)
{
    return QString::fromLatin1(key);
}

// True for an absolute path with no empty, "." or ".." part and no slash at its end.
bool isCleanAbsolute(const QString &path)
{
    const QChar *c = path.constData();
    const int size = path.size();
    if (size == 0 || c[0] != QLatin1Char('/')) {
        return false;
    }
    int start = 1;
    for (int i = 1; i <= size && size > 1; ++i) {
        if (i == size || c[i] == QLatin1Char('/')) {
            const int length = i - start;
            if (length == 0 || (length == 1 && c[start] == QLatin1Char('.')) ||
                (length == 2 && c[start] == QLatin1Char('.') && c[start + 1] == QLatin1Char('.'))) {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

// absoluteFilePath() re-encodes and cleans every path, which dominates the
// split of a large collection; a path that is already absolute and clean (as
// the folder walk gives them) is its own absolute path.
QString absolutePathOf(const QFileInfo &file)
{
    const QString path = file.filePath();
    return isCleanAbsolute(path) ? path : file.absoluteFilePath();
}

// Removes from `files` one entry per line of the step list: the first file that
// is the same file as that line. Paths are looked up in a hash, so a long list
// of completed steps costs no more than reading it.
void removeCompletedFiles(QList<QFileInfo> &files)
{
    const QString path = stepListPath();
    if (!QFile::exists(path)) {
        return;
    }
    QFile list(path);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning().noquote() << list.errorString();
        return;
    }

    QHash<QString, QVector<int>> byPath;
    byPath.reserve(files.size());
    for (int i = files.size() - 1; i >= 0; --i) {
        byPath[absolutePathOf(files.at(i))].append(i);
    }
    // Built only when a line names an existing file under another path (a link).
    QHash<QString, QVector<int>> byCanonicalPath;
    bool canonicalBuilt = false;
    QVector<bool> removed(files.size(), false);

    // Each index list holds its entries last first, so the first file is taken from the back.
    const auto takeFirst = [&removed](QVector<int> &indexes) {
        while (!indexes.isEmpty()) {
            const int index = indexes.takeLast();
            if (!removed.at(index)) {
                removed[index] = true;
                return true;
            }
        }
        return false;
    };

    QTextStream in(&list);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        auto it = byPath.find(line);
        if (it != byPath.end() && takeFirst(*it)) {
            continue;
        }
        const QString canonical = QFileInfo(line).canonicalFilePath();
        if (canonical.isEmpty()) {
            continue;
        }
        if (!canonicalBuilt) {
            canonicalBuilt = true;
            for (int i = files.size() - 1; i >= 0; --i) {
                const QString c = files.at(i).canonicalFilePath();
                if (!c.isEmpty()) {
                    byCanonicalPath[c].append(i);
                }
            }
        }
        auto cit = byCanonicalPath.find(canonical);
        if (cit != byCanonicalPath.end()) {
            takeFirst(*cit);
        }
    }

    QList<QFileInfo> remaining;
    remaining.reserve(files.size());
    for (int i = 0; i < files.size(); ++i) {
        if (!removed.at(i)) {
            remaining.append(files.at(i));
        }
    }
    files = remaining;
}

// The files in the order of their absolute paths, each path computed once, and
// sorted only as far as they are read: a step takes the start of a collection,
// and sorting the whole of it would cost most of the split.
class SortedFiles
{
public:
    // The first sort takes at least the first `firstSorted` paths, each later one twice as many.
    SortedFiles(const QList<QFileInfo> &files, int firstSorted) : m_files(files), m_firstSorted(firstSorted)
    {
        m_keyed.reserve(files.size());
        for (int i = 0; i < files.size(); ++i) {
            m_keyed.append({absolutePathOf(files.at(i)), i});
        }
    }

    int size() const { return m_keyed.size(); }
    // The i-th path in sorted order.
    const QString &path(int i)
    {
        sortThrough(i);
        return m_keyed.at(i).first;
    }
    const QFileInfo &file(int i)
    {
        sortThrough(i);
        return m_files.at(m_keyed.at(i).second);
    }
    QList<QFileInfo> all()
    {
        QList<QFileInfo> sorted;
        sorted.reserve(size());
        sortThrough(size() - 1);
        for (int i = 0; i < size(); ++i) {
            sorted.append(file(i));
        }
        return sorted;
    }

private:
    // Keeps [0, m_sorted) the smallest paths in order, everything after them no smaller.
    void sortThrough(int i)
    {
        if (i < m_sorted) {
            return;
        }
        const auto before = [](const std::pair<QString, int> &a, const std::pair<QString, int> &b) {
            return a.first < b.first;
        };
        const int end = std::min(size(), std::max({i + 1, 2 * m_sorted, m_firstSorted}));
        if (end < size()) {
            std::nth_element(m_keyed.begin() + m_sorted, m_keyed.begin() + end, m_keyed.end(), before);
        }
        std::sort(m_keyed.begin() + m_sorted, m_keyed.begin() + end, before);
        m_sorted = end;
    }

    const QList<QFileInfo> &m_files;
    const int m_firstSorted;
    QVector<std::pair<QString, int>> m_keyed;
    int m_sorted = 0;
};

void removeJobKeys(QSettings &settings)
{
    for (const char *key : {StepsKeys::kDir, StepsKeys::kNext, StepsKeys::kTotal, StepsKeys::kTotalFiles}) {
        settings.remove(keyOf(key));
    }
}

void notStepped(StepsState &state, QSettings &settings)
{
    state.steps = 0;
    state.current = 0;
    settings.sync();
    resetSteps();
}

} // namespace

QString stepListPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/steplist.txt");
}

QList<QFileInfo> splitIntoSteps(const QList<QFileInfo> &files, StepsState &state)
{
    const int n = files.size();
    state = StepsState{n, 0, 0};
    if (n <= kFilesPerStep) {
        return files;
    }

    const QString source = sourceText();
    const int steps = std::min((n + kFilesPerStep - 1) / kFilesPerStep, kMaxSteps);
    state.steps = steps;

    QSettings settings;
    const QString savedDir = settings.value(keyOf(StepsKeys::kDir)).toString();
    state.current = settings.value(keyOf(StepsKeys::kNext)).toInt();
    QList<QFileInfo> working = files;

    if (savedDir == source && state.current > 1) {
        removeCompletedFiles(working);
        // The collection shrank below the saved job: this is its last step, so
        // that finishing it ends the job instead of counting on forever.
        if (state.current > steps) {
            state.current = steps;
        }
    } else {
        // The old job is forgotten and the new one saved in one settings write.
        removeJobKeys(settings);
        QFile::remove(stepListPath());
        settings.setValue(keyOf(StepsKeys::kDir), source);
        settings.setValue(keyOf(StepsKeys::kNext), 1);
        settings.setValue(keyOf(StepsKeys::kTotal), steps);
        settings.setValue(keyOf(StepsKeys::kTotalFiles), n);
        settings.sync();
        state.current = 1;
    }

    const int share = n / steps;
    // A step is its share and the rest of the folder it ends in.
    SortedFiles sorted(working, share + share / 2 + 1);
    if (state.current == steps) {
        // A last step with nothing left to do would keep the job pending for ever.
        if (working.isEmpty()) {
            notStepped(state, settings);
        }
        return sorted.all();
    }

    QList<QFileInfo> step;
    step.reserve(share + 1);
    QSet<QString> folders;
    QStringRef lastFolder;
    for (int i = 0; i < sorted.size(); ++i) {
        const QString &path = sorted.path(i);
        const QStringRef folder = path.leftRef(std::max(path.lastIndexOf(QLatin1Char('/')), 1));
        // Files of one folder mostly follow each other: only a change of folder is looked up.
        if (folder != lastFolder) {
            const QString text = folder.toString();
            if (!folders.contains(text)) {
                if (step.size() > share) {
                    break;
                }
                folders.insert(text);
            }
            lastFolder = folder;
        }
        step.append(sorted.file(i));
    }

    if (step.size() == n || step.isEmpty()) {
        notStepped(state, settings);
    }
    return step;
}

void StepsState::saveStep(const QList<QFileInfo> &files) const
{
    const QString path = stepListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());

    // The list is rewritten whole through a temporary file, so an interrupted
    // write leaves the previous steps' list intact.
    QByteArray previous;
    bool readable = true;
    QFile old(path);
    if (old.exists()) {
        if (old.open(QIODevice::ReadOnly)) {
            previous = old.readAll();
            old.close();
        } else {
            readable = false;
        }
    }
    QSaveFile out(path);
    if (!readable || !out.open(QIODevice::WriteOnly)) {
        qWarning() << "Error opening file for writing" << path;
    } else {
        out.write(previous);
        if (!previous.isEmpty() && !previous.endsWith('\n')) {
            out.write("\n");
        }
        QTextStream stream(&out);
        for (const QFileInfo &file : files) {
            stream << file.absoluteFilePath() << '\n';
        }
        stream.flush();
        if (!out.commit()) {
            qWarning() << "Error opening file for writing" << path;
        }
    }

    // Advanced only after the list is safely on disk: a step whose list was
    // lost is offered again rather than silently skipped.
    QSettings settings;
    settings.setValue(keyOf(StepsKeys::kNext), current + 1);
    settings.sync();
}

void finishStep()
{
    Core *core = Core::instance();
    const StepsState state = core->stepsState();
    if (state.steps < 2) {
        return;
    }
    if (state.current == state.steps) {
        resetSteps();
        return;
    }
    state.saveStep(core->files());
}

void resetSteps()
{
    QSettings settings;
    removeJobKeys(settings);
    settings.sync();
    QFile::remove(stepListPath());
}

QString savedStepsDir()
{
    return QSettings().value(keyOf(StepsKeys::kDir)).toString();
}

int savedStepsNext()
{
    return QSettings().value(keyOf(StepsKeys::kNext)).toInt();
}

int savedStepsTotal()
{
    return QSettings().value(keyOf(StepsKeys::kTotal)).toInt();
}

QString stepsSourceName()
{
    const QString saved = savedStepsDir();
    if (saved == QLatin1String(StepsKeys::kITunesSource)) {
        return QStringLiteral("iTunes Library");
    }
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (saved.size() > home.size() + 1 && saved.startsWith(home)) {
        return saved.mid(home.size() + 1);
    }
    return saved;
}

bool compareFilePaths(const QFileInfo &a, const QFileInfo &b)
{
    return a.absoluteFilePath() < b.absoluteFilePath();
}
