#include "pipeline/tagreadahead.h"

#include "model/formats/genericformat.h"
#include "model/tags.h"

#include <QFileInfo>
#include <QThread>

TagReadAhead::TagReadAhead(const QStringList &paths, QThread *takerThread, std::function<void()> arrived)
    : m_total(paths.size()), m_arrived(std::move(arrived))
{
    if (m_total > 0) {
        m_thread = std::thread(&TagReadAhead::run, this, paths, takerThread);
    }
}

TagReadAhead::~TagReadAhead()
{
    stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TagReadAhead::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_roomOrStop.notify_all();
}

TagReadAhead::Take TagReadAhead::take(Read *read)
{
    bool wakeReader = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || m_taken >= m_total) {
            return Take::End;
        }
        if (m_ready.empty()) {
            m_takerWaiting = true;
            return Take::NotYet;
        }
        *read = std::move(m_ready.front());
        m_ready.pop_front();
        ++m_taken;
        wakeReader = m_readerWaiting;
        m_readerWaiting = false;
    }
    if (wakeReader) {
        m_roomOrStop.notify_one();
    }
    return Take::Taken;
}

void TagReadAhead::run(QStringList paths, QThread *takerThread)
{
    GenericFormat format;
    for (const QString &path : qAsConst(paths)) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stopped && int(m_ready.size()) >= kWindow) {
                m_readerWaiting = true;
                m_roomOrStop.wait(lock);
            }
            if (m_stopped) {
                return;
            }
        }
        Read read;
        read.path = path;
        // Read first: a file that is gone fails to open, and only then is its existence asked of
        // the file system.
        read.tags.reset(format.read(path));
        read.missing = !read.tags && !QFileInfo::exists(path);
        bool arrived = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) {
                // Still this thread's: deleted here.
                return;
            }
            if (read.tags) {
                // Made on this thread; the taker's thread parents it to a track.
                read.tags->moveToThread(takerThread);
            }
            m_ready.push_back(std::move(read));
            arrived = m_takerWaiting;
            m_takerWaiting = false;
        }
        if (arrived && m_arrived) {
            m_arrived();
        }
    }
}
