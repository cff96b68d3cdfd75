#include "pipeline/tagscanner.h"

#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<int> s_scannerCounter{0};

// How long one turn may keep taking files. Each turn of the event loop costs
// several system calls, as much as reading a small file's tags; a turn per file
// made the scan several times slower than the reads. A stop, a pause and the
// queues' work on this thread wait at most this long (plus one file).
constexpr qint64 kTurnNanoseconds = 5 * 1000 * 1000;

} // namespace

TagScanner::TagScanner(QObject *parent) : QObject(parent), m_turnTimer(new QTimer(this))
{
    setNumberedObjectName(this, s_scannerCounter);
    // The zero-delay single shot that chains the turns; a timer costs the
    // event loop less per file than a posted call.
    m_turnTimer->setSingleShot(true);
    m_turnTimer->setInterval(0);
    connect(m_turnTimer, &QTimer::timeout, this, &TagScanner::scheduledTurn);
}

void TagScanner::start()
{
    if (m_running) {
        qWarning() << "A scanning task is already running";
        return;
    }
    m_running = true;
    m_stopped = false;
    QTimer::singleShot(0, this, &TagScanner::reallyRun);
}

void TagScanner::reallyRun()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped) {
        // Stopped before the first turn: nothing is read.
        return;
    }
    QStringList paths;
    const QList<QFileInfo> files = Core::instance()->files();
    paths.reserve(files.size());
    for (const QFileInfo &file : files) {
        paths.append(file.absoluteFilePath());
    }
    m_total = paths.size();
    m_taken = 0;
    // Posted from the reading thread; the scanner outlives it.
    m_readAhead = std::make_unique<TagReadAhead>(paths, thread(), [this] {
        QMetaObject::invokeMethod(this, &TagScanner::readArrived, Qt::QueuedConnection);
    });
    popFromQueue();
}

void TagScanner::stop()
{
    if (m_running) {
        m_stopped = true;
        m_running = false;
        if (m_readAhead) {
            m_readAhead->stop();
        }
    }
}

void TagScanner::pause()
{
    m_paused = true;
}

void TagScanner::resume()
{
    if (!m_paused) {
        return;
    }
    m_paused = false;
    popFromQueue();
}

void TagScanner::popFromQueue()
{
    // A turn already on its way or under way carries the chain on; starting
    // another here would scan files twice as fast and finish twice.
    if (m_inTurn || m_turnScheduled) {
        return;
    }
    m_inTurn = true;
    QCoreApplication::processEvents();
    QElapsedTimer turn;
    turn.start();
    bool more = true;
    while (more) {
        more = takeOneFile();
        if (more && turn.nsecsElapsed() >= kTurnNanoseconds) {
            // The turn is over: the event loop runs, then the next turn.
            QCoreApplication::processEvents();
            if (!m_stopped && !m_paused) {
                scheduleTurn();
            }
            break;
        }
    }
    m_inTurn = false;
}

bool TagScanner::takeOneFile()
{
    if (m_stopped || !m_readAhead) {
        return false;
    }
    TagReadAhead::Read read;
    switch (m_readAhead->take(&read)) {
    case TagReadAhead::Take::End:
        m_awaitingRead = false;
        m_running = false;
        if (!m_finishedEmitted) {
            m_finishedEmitted = true;
            emit finished();
        }
        return false;
    case TagReadAhead::Take::NotYet:
        // Still being read: the queues on this thread work meanwhile, and readArrived() carries
        // the chain on.
        m_awaitingRead = true;
        return false;
    case TagReadAhead::Take::Taken:
        m_awaitingRead = false;
        break;
    }
    ++m_taken;
    // The existence of a file that did not read was asked of the file system
    // (not of the list's QFileInfo, whose answer may be cached from when the
    // list was made).
    if (!read.tags && !read.missing) {
        scheduleTurn();
        return false;
    }
    auto *track = new Track;
    if (read.missing) {
        auto *tags = new Tags;
        tags->setPath(read.path);
        track->setTags(tags);
        track->setStatus(TrackStatus::Missing);
    } else {
        track->setTags(read.tags.release());
    }

    emit trackAdded(track);
    emit progress(m_taken * 100 / m_total);

    // Paused or stopped by a listener of the signals above: the turn ends here.
    return !m_paused && !m_stopped;
}

void TagScanner::scheduleTurn()
{
    if (m_turnScheduled) {
        return;
    }
    m_turnScheduled = true;
    m_turnTimer->start();
}

void TagScanner::readArrived()
{
    // The turn that found the file still being read takes it now, even when a pause came in
    // meanwhile: a turn begun takes its file, as it would have had the read been quicker. Nothing
    // is owed once another turn has taken it.
    if (m_running && m_awaitingRead) {
        popFromQueue();
    }
}

void TagScanner::scheduledTurn()
{
    m_turnScheduled = false;
    popFromQueue();
}
