#include "http/throttledhttp.h"

#include "http/throttledhttpreply.h"

ThrottledHttp::ThrottledHttp(Http *origin)
    : m_origin(origin), m_elapsedTimer(std::make_shared<QElapsedTimer>())
{
    m_elapsedTimer->start();
}

QObject *ThrottledHttp::request(const HttpRequest &request)
{
    return new ThrottledHttpReply(m_origin, request, m_milliseconds, m_elapsedTimer);
}
