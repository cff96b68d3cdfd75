#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QThread;
class Tags;

// Reads the tags of a list of files, in the list's order, on a thread of its own and at most a
// few files ahead of the taker, so that the reads overlap the taker's work on each track. What it
// read is handed to the taker's thread; what was never taken is deleted with the read-ahead.
class TagReadAhead
{
public:
    struct Read
    {
        QString path;
        // Null when the file could not be read.
        std::unique_ptr<Tags> tags;
        // Not read because it no longer exists.
        bool missing = false;
    };

    enum class Take
    {
        Taken,
        NotYet,
        End
    };

    // Files read ahead of the taker, at most.
    static constexpr int kWindow = 32;

    // `arrived` is called on the reading thread when a file is ready after a take found none;
    // it must only post to the taker.
    TagReadAhead(const QStringList &paths, QThread *takerThread, std::function<void()> arrived);
    ~TagReadAhead();
    TagReadAhead(const TagReadAhead &) = delete;
    TagReadAhead &operator=(const TagReadAhead &) = delete;

    // Never waits: NotYet while the next file is being read (`arrived` follows), End once every
    // file was taken or the read-ahead was stopped.
    Take take(Read *read);
    // No file is begun after this; the one being read is finished and dropped.
    void stop();

private:
    void run(QStringList paths, QThread *takerThread);

    const int m_total;
    const std::function<void()> m_arrived;
    std::mutex m_mutex;
    std::condition_variable m_roomOrStop;
    std::deque<Read> m_ready;
    int m_taken = 0;
    bool m_takerWaiting = false;
    bool m_readerWaiting = false;
    bool m_stopped = false;
    std::thread m_thread;
};
