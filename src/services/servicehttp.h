#pragma once

class Http;

// The one HTTP chain of each web service, built on the first call (from any thread, guarded) and
// kept until the process ends. Each returns the chain's outermost layer; the code in brackets
// names both its local cache and its remote cache prefix.
Http *musicBrainzHttp(); // "mb"
Http *acoustIdHttp();    // "ai"
Http *lastFmHttp();      // "lf"
Http *discogsHttp();     // "d"
Http *lyricsHttp();      // "lw"

// The client under the lyrics chain: lyrics exchanges get a short deadline of their own, since a
// lyrics server that trickles would otherwise hold the run up to the usual deadline a song.
Http *lyricsNetworkHttp();
constexpr int kLyricsDeadline = 20000;
