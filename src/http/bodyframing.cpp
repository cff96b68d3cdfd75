/*
 * Decides how a response body is delimited, using only its headers. A body is chunked when the
 * only Transfer-Encoding value is "chunked", and has a length when every Content-Length value is
 * the same decimal number. Anything else is an error. Repeated headers and comma lists are split
 * into single values first, so "gzip, chunked" counts as two codings and is refused.
 */
#include "http/bodyframing.h"

#include <algorithm>

BodyFraming BodyFraming::read(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QList<QByteArray> codings;
    QList<QByteArray> lengths;
    for (const auto &header : headers) {
        if (header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            codings += header.second.split(',');
        } else if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            lengths += header.second.split(',');
        }
    }
    BodyFraming framing;
    if (!codings.isEmpty()) {
        if (!lengths.isEmpty()) {
            // Readers disagree on which of the two wins: the way answers are smuggled.
            framing.error = QStringLiteral("both Content-Length and Transfer-Encoding");
        } else if (codings.size() != 1 ||
                   codings.first().trimmed().compare("chunked", Qt::CaseInsensitive) != 0) {
            QByteArray named;
            for (const QByteArray &coding : qAsConst(codings)) {
                named += (named.isEmpty() ? "" : ", ") + coding.trimmed();
            }
            framing.error = QStringLiteral("unsupported transfer coding ") + QString::fromLatin1(named);
        } else {
            framing.chunked = true;
        }
        return framing;
    }
    for (const QByteArray &value : qAsConst(lengths)) {
        const QByteArray digits = value.trimmed();
        // At most 18 digits, so toLongLong cannot overflow qint64, whose maximum has 19 digits.
        const bool isNumber =
            !digits.isEmpty() && digits.size() <= 18 &&
            std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; });
        const qint64 length = isNumber ? digits.toLongLong() : -1;
        // "5, 5" gives 5, "5, 6" fails at the second value, and a trailing comma's empty value
        // fails as not a number.
        if (length < 0 || (framing.length >= 0 && length != framing.length)) {
            framing.error = QStringLiteral("invalid Content-Length");
            framing.length = -1;
            return framing;
        }
        framing.length = length;
    }
    return framing;
}
