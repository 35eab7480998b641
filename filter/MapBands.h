// The final map in bands: after the last cancel check every row can be
// mapped independently, so large pictures are split into bands of rows
// that a platform runner hands out to its threads as they come free (a
// thread that starts late takes fewer). Portable: the runner is injected.
#pragma once

// Maps band `band` of `bands`.
using BandWork = void (*)(void* context, int band, int bands);

struct MapPlatform {
    // Threads the map may use, the caller's included; 1: the caller's only.
    int (*threads)();
    // The highest instruction set the map may use (MapIsa).
    int (*isaCeiling)();
    // Runs work(context, b, bands) for every b in 0 .. bands-1, each exactly
    // once, on at most threads() threads, and returns when all of them have
    // ended, whether or not it could start any other thread.
    void (*runBands)(int bands, BandWork work, void* context);
};

// Set by the Windows edge of the plug-in; null (and natively unless a test
// sets it): one band on the caller's thread, the processor's instruction set.
extern const MapPlatform* mapPlatform;

// Pictures below two megapixels start no thread; larger ones go in bands
// of about a quarter megapixel, at most 256.
const long long threadedPixels = 2LL << 20;
const long long pixelsPerBand = 1LL << 18;
const int mostBands = 256;

// How many bands `pixels` are mapped in with at most `threads` at once.
int BandsFor(long long pixels, int threads);

int MapThreads();
int MapIsaCeiling();

// Rows [*first, *end) of `rows` that band `band` of `bands` maps.
void BandRows(int rows, int band, int bands, int* first, int* end);

// Runs every band through mapPlatform, or one after another on this thread.
void RunBands(int bands, BandWork work, void* context);
