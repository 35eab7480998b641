/*
 * Checks a file's DOS and PE headers in order, staying within the bytes given, and names a machine
 * only when the machine field and the optional header's magic agree. Each refusal sets its reason
 * and returns unknown.
 */
#include "client/PeMachine.h"

#include <cstdio>

namespace matteforger {

namespace {

std::uint32_t Read16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t Read32(const std::uint8_t* p)
{
    // The top byte is widened before its shift, which could otherwise reach an int's sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

PeMachine ReadPeMachine(const std::uint8_t* head, std::size_t size, std::string* why)
{
    if (size < 64 || head[0] != 'M' || head[1] != 'Z') {
        *why = "not a Windows module (no MZ header)";
        return PeMachine::unknown;
    }
    // This offset comes from the file, so the test below compares it with size before size - pe
    // could wrap.
    const std::uint32_t pe = Read32(head + 60);
    // Signature, machine, and the optional header's magic right after the file header.
    if (pe > size || size - pe < 4 + 20 + 2 || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 ||
        head[pe + 3] != 0) {
        *why = "not a Windows module (no PE header where the DOS header points)";
        return PeMachine::unknown;
    }
    const std::uint32_t machine = Read16(head + pe + 4);
    const std::uint32_t characteristics = Read16(head + pe + 4 + 18);
    const std::uint32_t magic = Read16(head + pe + 24);
    // 0x2000 is the file header's DLL flag.
    if ((characteristics & 0x2000) == 0) {
        *why = "a Windows program, not a plug-in library (DLL)";
        return PeMachine::unknown;
    }
    // Magic 0x10B marks a PE32 header, 0x20B a PE32+ one.
    if (machine == 0x014C && magic == 0x10B) return PeMachine::x86;
    if (machine == 0x8664 && magic == 0x20B) return PeMachine::x64;
    char text[96];
    std::snprintf(text, sizeof text, "a Windows module for a machine no worker runs (machine 0x%04x)",
                  static_cast<unsigned>(machine));
    *why = text;
    return PeMachine::unknown;
}

const char* MachineName(PeMachine machine)
{
    switch (machine) {
        case PeMachine::x86: return "32-bit";
        case PeMachine::x64: return "64-bit";
        default: return "unknown";
    }
}

}  // namespace matteforger
