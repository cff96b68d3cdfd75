/*
 * Hands each request to a new throttled reply that shares this layer's timing state.
 */
#include "http/throttledhttp.h"

#include "http/throttledhttpreply.h"

ThrottledHttp::ThrottledHttp(Http *origin) : m_origin(origin), m_state(std::make_shared<ThrottleState>())
{}

QObject *ThrottledHttp::request(const HttpRequest &request)
{
    // The interval is passed by value, so a later setMilliseconds leaves waiting replies
    // unchanged.
    return new ThrottledHttpReply(m_origin, request, m_milliseconds, m_state);
}
