/*
 * Routes the notes of a write to a per-thread taker that Scope installs and later restores; when
 * no taker is set, notes go to qWarning or qInfo according to their type.
 */
#include "model/formats/writenotes.h"

#include <QtDebug>

#include <utility>

namespace WriteNotes {

namespace {

thread_local Taker t_taker;

void tell(QtMsgType type, const QString &text)
{
    if (t_taker) {
        // A note the taker itself causes goes the usual way.
        const Taker taker = std::exchange(t_taker, Taker());
        taker(type, text);
        t_taker = taker;
    } else if (type == QtWarningMsg) {
        qWarning().noquote() << text;
    } else {
        qInfo().noquote() << text;
    }
}

} // namespace

// Scopes nest: each saves the taker it replaces, and its destructor puts that one back.
Scope::Scope(Taker taker) : m_previous(std::exchange(t_taker, std::move(taker)))
{}

Scope::~Scope()
{
    t_taker = std::move(m_previous);
}

void warning(const QString &text)
{
    tell(QtWarningMsg, text);
}

void info(const QString &text)
{
    tell(QtInfoMsg, text);
}

} // namespace WriteNotes
