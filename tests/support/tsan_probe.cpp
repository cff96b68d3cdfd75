// Races in our own code that reach it through Qt, each with no hand-over that
// ThreadSanitizer can see. Run under the suite's suppressions, each must still
// be reported: a suppression that hides one hides races in our own code.
//   property    one of our objects read through Qt on one thread and deleted on another
//   disconnect  the same, read as Qt disconnects its signals by name
//   construct   one of our objects made on one thread and read as Qt disconnects it by name on
//               another, as the D-Bus connection's thread does with a receiver just handed to it
//   copy        our own buffer written on one thread and copied by Qt on another
#include <QByteArray>
#include <QObject>
#include <QVariant>

#include <atomic>
#include <cstring>
#include <thread>

class Probed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value)

public:
    int value() const { return 7; }

signals:
    void changed();
};

// Relaxed on purpose: it orders nothing, so what comes before its store and
// what comes after its load race.
static void waitFor(const std::atomic<bool> &flag)
{
    while (!flag.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
}

// Reads the object through Qt with read(), then deletes it on another thread.
template <typename Read> static bool readThenDeleteElsewhere(Read read)
{
    auto *object = new Probed;
    std::atomic<bool> done{false};
    std::thread deleter([&] {
        waitFor(done);
        delete object;
    });
    const bool result = read(object);
    done.store(true, std::memory_order_relaxed);
    deleter.join();
    return result;
}

// Makes the object here and reads it through Qt with read() on another thread.
template <typename Read> static bool constructThenReadElsewhere(Read read)
{
    std::atomic<Probed *> shared{nullptr};
    bool result = false;
    std::thread reader([&] {
        Probed *object = nullptr;
        while (!(object = shared.load(std::memory_order_relaxed))) {
            std::this_thread::yield();
        }
        result = read(object);
    });
    shared.store(new Probed, std::memory_order_relaxed);
    reader.join();
    delete shared.load();
    return result;
}

static bool copiedByQt()
{
    const int size = 64;
    auto *buffer = new char[size];
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < size; ++i) {
            buffer[i] = char('a' + i % 26);
        }
        done.store(true, std::memory_order_relaxed);
    });
    waitFor(done);
    const QByteArray copy(buffer, size);
    writer.join();
    delete[] buffer;
    return copy.size() == size && copy.at(size - 1) == 'l';
}

int main(int argc, char **argv)
{
    const char *shape = argc > 1 ? argv[1] : "";
    bool result = false;
    if (std::strcmp(shape, "property") == 0) {
        result =
            readThenDeleteElsewhere([](Probed *object) { return object->property("value").toInt() == 7; });
    } else if (std::strcmp(shape, "disconnect") == 0) {
        // Nothing is connected: false is the answer then.
        result = readThenDeleteElsewhere(
            [](Probed *object) { return !QObject::disconnect(object, SIGNAL(changed()), nullptr, nullptr); });
    } else if (std::strcmp(shape, "construct") == 0) {
        result = constructThenReadElsewhere(
            [](Probed *object) { return !QObject::disconnect(object, SIGNAL(changed()), nullptr, nullptr); });
    } else if (std::strcmp(shape, "copy") == 0) {
        result = copiedByQt();
    }
    return result ? 0 : 1;
}

#include "tsan_probe.moc"
