// The arithmetic of one sample, written once: the conversion's tables are
// built with it, and the kernels that compute instead of looking up follow
// it step by step (their scalar heads and tails call it, their vector steps
// take its constants), so the two cannot drift apart. Samples load as single
// precision on a 0..1 scale, the blend runs in double precision and is kept
// as single, and storing adds 0.5, truncates and clamps to the host's scale.
#pragma once

#include <cstdint>

// Full scale of a sample: 8-bit samples run to 255, 16-bit ones to 32768.
inline double SampleScale(int bytesPerSample) { return bytesPerSample == 1 ? 255.0 : 32768.0; }

inline float LoadSample(unsigned sample, int bytesPerSample)
{
    return static_cast<float>(sample * (1.0 / SampleScale(bytesPerSample)));
}

inline float Blend(float a, double foregroundPart, double backgroundPart)
{
    return static_cast<float>((1.0 - a) * foregroundPart + a * backgroundPart);
}

inline unsigned StoreSample(float v, int bytesPerSample)
{
    const double scale = SampleScale(bytesPerSample);
    double t = static_cast<double>(v) * scale + 0.5;
    // Out-of-scale input can blend below 0 or above full: clamp both.
    t = t < 0.0 ? 0.0 : (t > scale ? scale : t);
    return static_cast<unsigned>(static_cast<std::int32_t>(t));
}
