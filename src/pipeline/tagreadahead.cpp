/*
 * Reads file tags on at most kReaders threads and hands them to a single taker in list order. Each
 * reader claims the next index under the mutex, reads outside it, then stores the result in slot
 * index modulo kWindow. A reader waits on m_roomOrStop while kWindow files are claimed but not
 * taken, so no two pending files share a slot. take never blocks: on an empty slot it marks the
 * taker waiting, and the reader that fills that slot calls `arrived`. The destructor stops and
 * joins the readers; reads never taken are freed with the slots.
 */
#include "pipeline/tagreadahead.h"

#include "model/formats/genericformat.h"
#include "model/tags.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

TagReadAhead::TagReadAhead(const QStringList &paths, QThread *takerThread, std::function<void()> arrived)
    : m_paths(paths), m_total(paths.size()), m_takerThread(takerThread), m_arrived(std::move(arrived)),
      m_slots(kWindow), m_filled(kWindow, false)
{
    // An empty list starts no thread, and a one-file list starts one.
    const int readers = std::min(kReaders, m_total);
    for (int i = 0; i < readers; ++i) {
        m_threads.emplace_back(&TagReadAhead::run, this);
    }
}

TagReadAhead::~TagReadAhead()
{
    stop();
    for (std::thread &thread : m_threads) {
        thread.join();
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
    bool wakeReaders = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // After a stop this returns End even when filled slots remain; those are freed with the
        // object.
        if (m_stopped || m_taken >= m_total) {
            return Take::End;
        }
        const int slot = m_taken % kWindow;
        if (!m_filled[size_t(slot)]) {
            m_takerWaiting = true;
            return Take::NotYet;
        }
        *read = std::move(m_slots[size_t(slot)]);
        m_filled[size_t(slot)] = false;
        ++m_taken;
        // Taking frees a slot, so readers waiting for room are woken, outside the lock.
        wakeReaders = m_readersWaiting > 0;
    }
    if (wakeReaders) {
        m_roomOrStop.notify_all();
    }
    return Take::Taken;
}

void TagReadAhead::run()
{
    GenericFormat format;
    for (;;) {
        int index;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // With 5 taken, indexes up to 36 may be claimed; index 37 would land in slot 5, which
            // file 5 still holds.
            while (!m_stopped && m_claimed < m_total && m_claimed >= m_taken + kWindow) {
                ++m_readersWaiting;
                m_roomOrStop.wait(lock);
                --m_readersWaiting;
            }
            if (m_stopped || m_claimed >= m_total) {
                return;
            }
            index = m_claimed++;
        }
        Read read;
        read.path = m_paths.at(index);
        // Read first: a file that is gone fails to open, and only then is its existence asked of
        // the file system.
        read.tags.reset(format.read(read.path));
        read.missing = !read.tags && !QFileInfo::exists(read.path);
        bool arrived = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) {
                // Still this thread's: deleted here.
                return;
            }
            if (read.tags) {
                // Made on this thread; the taker's thread parents it to a track.
                read.tags->moveToThread(m_takerThread);
            }
            const int slot = index % kWindow;
            m_slots[size_t(slot)] = std::move(read);
            m_filled[size_t(slot)] = true;
            // Only the file the taker asked for signals, so `arrived` follows each NotYet at most
            // once.
            if (m_takerWaiting && index == m_taken) {
                m_takerWaiting = false;
                arrived = true;
            }
        }
        if (arrived && m_arrived) {
            m_arrived();
        }
    }
}
