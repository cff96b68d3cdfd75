// One of our own objects read through Qt on one thread and deleted on another,
// with no hand-over between them that ThreadSanitizer can see. Run under the
// suite's suppressions, it must still be reported: a suppression that hides it
// hides races in our own code.
#include <QObject>
#include <QVariant>

#include <atomic>
#include <thread>

class Probed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value)

public:
    int value() const { return 7; }
};

int main()
{
    auto *object = new Probed;
    // Relaxed on purpose: it orders nothing, so the read and the delete race.
    std::atomic<bool> read{false};
    std::thread deleter([&] {
        while (!read.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        delete object;
    });
    const int value = object->property("value").toInt();
    read.store(true, std::memory_order_relaxed);
    deleter.join();
    return value == 7 ? 0 : 1;
}

#include "tsan_probe.moc"
