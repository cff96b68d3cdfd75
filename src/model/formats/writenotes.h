#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// What a write has to say about the user's file (why a save failed, a cut-short
// write put back) goes to whoever writes it, on that thread: a run puts it in the
// track's log. Without a taker it goes to Qt's messages.
namespace WriteNotes {

using Taker = std::function<void(QtMsgType type, const QString &text)>;

// Hands this thread's notes to the taker for its lifetime.
class Scope
{
public:
    explicit Scope(Taker taker);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Taker m_previous;
};

void warning(const QString &text);
void info(const QString &text);

} // namespace WriteNotes
