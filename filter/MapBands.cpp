/*
 * Splits a picture's rows into bands and runs them through the injected runner, or in turn on the
 * calling thread without one.
 */
#include "filter/MapBands.h"

#include "filter/MapKernels.h"

const MapPlatform* mapPlatform = nullptr;

int BandsFor(long long pixels, int threads)
{
    if (threads < 2 || pixels < threadedPixels) return 1;
    // At least 8 here, since the threshold is eight bands' worth of pixels.
    const long long bands = pixels / pixelsPerBand;
    return bands < mostBands ? static_cast<int>(bands) : mostBands;
}

int MapThreads()
{
    const int threads = mapPlatform != nullptr ? mapPlatform->threads() : 1;
    return threads < 1 ? 1 : threads;
}

int MapIsaCeiling() { return mapPlatform != nullptr ? mapPlatform->isaCeiling() : mapIsaCount - 1; }

// Each band ends where the next starts, so no row is missed or mapped twice: 10 rows in 4 bands
// start at 0, 2, 5 and 7.
void BandRows(int rows, int band, int bands, int* first, int* end)
{
    *first = static_cast<int>(static_cast<long long>(rows) * band / bands);
    *end = static_cast<int>(static_cast<long long>(rows) * (band + 1) / bands);
}

void RunBands(int bands, BandWork work, void* context)
{
    if (bands > 1 && mapPlatform != nullptr) {
        mapPlatform->runBands(bands, work, context);
        return;
    }
    for (int b = 0; b < bands; ++b) work(context, b, bands);
}
