#pragma once

// How an album's assigned tracks relate to its selected release.
enum class AlbumCompleteness : int
{
    Incomplete = 0,
    Complete = 1,
    Excess = 2,
};
