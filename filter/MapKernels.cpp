// The choice of kernel for one run: each instruction set's kernels for the
// pixels, tried from the highest the processor and the ceiling allow, each
// used only after the self-check passed for this run's table.
#include "filter/MapKernelsInternal.h"

// When set, these hooks receive each candidate, null ones included, and return the kernel to try
// in its place, which must still pass the self-check.
PixelMap (*opacityKernelSeam)(int isa, PixelMap kernel) = nullptr;
FitMap (*fittedKernelSeam)(int isa, FitMap kernel) = nullptr;

PixelMap OpacityKernel(int isa, int sampleBytes, int pixelBytes, bool stream)
{
    if (isa == mapIsaSse2) return Sse2OpacityKernel(sampleBytes, pixelBytes, stream);
    if (isa == mapIsaAvx2) return Avx2OpacityKernel(sampleBytes, pixelBytes, stream);
    // Null makes the caller go on to the next lower instruction set.
    return nullptr;
}

FitMap FittedKernel(int isa, int sampleBytes, int pixelBytes, bool stream, bool line)
{
    // Sse2FittedKernel is not told which form is wanted, so the 16-bit line is refused here; SSE2
    // gets its turn again with the blend.
    if (isa == mapIsaSse2)
        return line && sampleBytes == 2 ? nullptr : Sse2FittedKernel(sampleBytes, pixelBytes, stream);
    if (isa == mapIsaAvx2) return Avx2FittedKernel(sampleBytes, pixelBytes, stream, line);
    return nullptr;
}

ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream,
                           const double* fore, const double* back)
{
    const int processor = ProcessorMapIsa();
    // When this comes down to the table, neither search runs and the empty choice is returned.
    const int top = ceiling < processor ? ceiling : processor;
    ChosenMap chosen;
    if (top > mapIsaTable && fore != nullptr && back != nullptr &&
        FitTable(table, sampleBytes, pixelBytes, fore, back, &chosen.fit))
        // The 16-bit line first where it fits, then the blend.
        for (int form = chosen.fit.line ? 0 : 1; form < 2; ++form) {
            // Every instruction set is tried for the line before any is tried for the blend. The
            // flag has to name the current form, as the self-check and later the kernel are handed
            // these same constants.
            chosen.fit.line = form == 0;
            for (int isa = top; isa > mapIsaTable; --isa) {
                FitMap kernel = FittedKernel(isa, sampleBytes, pixelBytes, stream, chosen.fit.line);
                if (fittedKernelSeam != nullptr) kernel = fittedKernelSeam(isa, kernel);
                if (kernel != nullptr && FitMatchesTable(kernel, chosen.fit, table, sampleBytes, pixelBytes)) {
                    chosen.fitted = kernel;
                    chosen.isa = isa;
                    return chosen;
                }
            }
        }
    // No computed kernel was taken, so constants left from the attempts are cleared before the
    // lookups are tried.
    chosen.fit = MapConstants{};
    for (int isa = top; isa > mapIsaTable; --isa) {
        PixelMap kernel = OpacityKernel(isa, sampleBytes, pixelBytes, stream);
        if (opacityKernelSeam != nullptr) kernel = opacityKernelSeam(isa, kernel);
        if (kernel != nullptr && MatchesTable(kernel, table, sampleBytes, pixelBytes)) {
            chosen.map = kernel;
            chosen.isa = isa;
            return chosen;
        }
    }
    // Found() is false here and isa is 0: the caller has to use the table kernel itself, because
    // Map would call a null pointer.
    return chosen;
}
