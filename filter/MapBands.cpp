#include "filter/MapBands.h"

#include "filter/MapKernels.h"

const MapPlatform* mapPlatform = nullptr;

int BandsFor(long long pixels, int threads)
{
    const long long most = pixels / pixelsPerBand;
    if (threads < 1 || most < 2) return 1;
    return most < threads ? static_cast<int>(most) : threads;
}

int MapThreads()
{
    const int threads = mapPlatform != nullptr ? mapPlatform->threads() : 1;
    return threads < 1 ? 1 : threads;
}

int MapIsaCeiling() { return mapPlatform != nullptr ? mapPlatform->isaCeiling() : mapIsaCount - 1; }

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
