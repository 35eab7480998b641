// A small repeatable noise: the same sequence from the same seed on every
// build, so a probe filled with it is the same in the plug-in and the tests.
#pragma once

// The next value, 0..65535; advances `state`.
inline unsigned Noise(unsigned& state)
{
    state = state * 1103515245u + 12345u;
    return state >> 16;
}
