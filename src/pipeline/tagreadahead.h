#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QThread;
class Tags;

// Reads the tags of a list of files on threads of its own, at most a few files ahead of the taker,
// so that the reads overlap the taker's work on each track; the taker gets them in the list's
// order. What was read is handed to the taker's thread; what was never taken is deleted with the
// read-ahead.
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
    // Two files in work at a time keep a disk busy while the other one is parsed; neighbours in
    // the list, so a spinning disk still reads mostly in order.
    static constexpr int kReaders = 2;

    // `arrived` is called on a reading thread when the next file is ready after a take found it
    // not; it must only post to the taker.
    TagReadAhead(const QStringList &paths, QThread *takerThread, std::function<void()> arrived);
    ~TagReadAhead();
    TagReadAhead(const TagReadAhead &) = delete;
    TagReadAhead &operator=(const TagReadAhead &) = delete;

    // Never waits: NotYet while the next file is being read (`arrived` follows), End once every
    // file was taken or the read-ahead was stopped.
    Take take(Read *read);
    // No file is begun after this; those being read are finished and dropped.
    void stop();

private:
    void run();

    const QStringList m_paths;
    const int m_total;
    QThread *const m_takerThread;
    const std::function<void()> m_arrived;
    std::mutex m_mutex;
    std::condition_variable m_roomOrStop;
    // The files from m_taken on, by their place in the list modulo kWindow.
    std::vector<Read> m_slots;
    std::vector<bool> m_filled;
    int m_taken = 0;
    int m_claimed = 0;
    int m_readersWaiting = 0;
    bool m_takerWaiting = false;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};
