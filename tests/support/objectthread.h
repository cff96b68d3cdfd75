#pragma once

#include <QObject>
#include <QThread>

#include <atomic>

// Runs one object on a thread of its own with an event loop, as the
// fingerprint queue runs, and deletes it there when the thread ends.
//
// Debian's Qt is not instrumented, so ThreadSanitizer does not see the order
// that Qt's own locks give to the thread's end; an atomic hand-over in each
// direction shows it that the test's last use of the object comes before its
// deletion, and the thread's last use before whatever the test frees next.
//
//     auto *queue = new SomeQueue;
//     ObjectThread thread(queue);
//     ... connect to queue ...
//     thread.start();
//     ... use queue ...
//     QVERIFY(thread.end());
class ObjectThread
{
public:
    explicit ObjectThread(QObject *object);
    ~ObjectThread();
    ObjectThread(const ObjectThread &) = delete;
    ObjectThread &operator=(const ObjectThread &) = delete;

    // Starts the thread: what the test set up before is seen by it.
    void start();
    // Ends the thread's event loop and waits until the object is deleted and
    // the thread has finished.
    bool end(int timeoutMs = 10000);

private:
    QThread m_thread;
    QObject *m_object;
    std::atomic<bool> m_handOver{false};
};
