#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the lyrics API's "getSong" answer says about a song.
struct LyricsApiAnswer
{
    // The "lyrics" element is exactly "Instrumental".
    bool instrumental = false;
    // The text of the last "url" element read; empty when there is none.
    QString pageAddress;
    // The reader's error text when the answer is malformed (read up to there);
    // a document type declaration is refused as malformed.
    QString errorText;
};

// Reads the answer token by token up to its end or its first error.
LyricsApiAnswer readLyricsApiAnswer(const QByteArray &bytes);

// Whether the song page came whole: its closing "</html>" follows the lyrics box (or is anywhere,
// on a page without one). A page that ends inside the box or before its own end was cut on its
// way, and says nothing about the song, not even that it has no lyrics. An empty page is whole:
// it is how the wiki says it has nothing.
bool isWholeLyricsPage(const QByteArray &page);

// The content of the song page's lyrics box with nested div blocks and
// comments cut out, still as HTML; nothing when the page is empty, has no
// lyrics box, or its box points to a random page. A box without its closing
// tag runs to the end of the page, which is meant for a whole page (above).
// Ends on every input: an opening mark without its closing mark cuts the
// content there.
std::optional<QString> lyricsBoxContent(const QByteArray &page);

// The box content as plain text, trimmed: entities decoded, "<br>" and block
// ends as line breaks, white space folded as a browser folds it; no markup,
// no script or style text survives. Needs no GUI, so it runs the same under
// any application object, and takes time in proportion to the content.
QString lyricsPlainText(const QString &boxContent);

// A song page longer than this holds no lyrics worth reading: real pages are
// a few hundred kilobytes.
constexpr int kMaxLyricsPageBytes = 2 * 1024 * 1024;
