#pragma once

// Running figures of the drawing pipeline: how many copy rounds were shown, how
// many pixels they carried against the windows' sizes, and where their time went
// (waiting for the round, fetching from the X server, copying into the surface,
// presenting).

#include <QString>

#include <chrono>

struct X11DrawStats {
    using Duration = std::chrono::steady_clock::duration;

    long long rounds = 0;
    long long pixels = 0;        // copied
    long long windowPixels = 0;  // of the windows' whole outer rectangles
    Duration waited{};           // first damage to the start of the round
    Duration fetch{};
    Duration blit{};
    Duration present{};
    Duration worst{};  // the longest round, all four together

    // "no frames", or per-round averages in milliseconds, the worst round, the
    // megabytes fetched per round and the share of the windows fetched.
    QString summary() const;
};
