// The final map in bands: after the last cancel check every row can be
// mapped independently, so large pictures are split into bands that a
// platform runner may run at once. Portable: the runner is injected.
#pragma once

// Maps band `band` of `bands`.
using BandWork = void (*)(void* context, int band, int bands);

struct MapPlatform {
    // Bands worth running at once; 1 keeps the map on the caller's thread.
    int (*threads)();
    // The highest instruction set the map may use (MapIsa).
    int (*isaCeiling)();
    // Runs work(context, b, bands) for every b in 0 .. bands-1, each exactly
    // once, and returns when all of them have ended, whether or not it could
    // start any other thread.
    void (*runBands)(int bands, BandWork work, void* context);
};

// Set by the Windows edge of the plug-in; null (and natively unless a test
// sets it): one band on the caller's thread, the processor's instruction set.
extern const MapPlatform* mapPlatform;

// Pictures below two bands' worth of pixels start no thread.
const long long pixelsPerBand = 1LL << 20;

// How many bands `pixels` are mapped in with at most `threads` at once.
int BandsFor(long long pixels, int threads);

int MapThreads();
int MapIsaCeiling();

// Rows [*first, *end) of `rows` that band `band` of `bands` maps.
void BandRows(int rows, int band, int bands, int* first, int* end);

// Runs every band through mapPlatform, or one after another on this thread.
void RunBands(int bands, BandWork work, void* context);
