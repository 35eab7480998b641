/*
 * Turns the path of the host's executable into a host kind by cutting off the directory and
 * looking the bare name up in a fixed table.
 */
#include "entry/HostIdentity.h"

#include <cstring>

HostKind IdentifyHost(const char* fileName)
{
    struct Known {
        const char* name;
        HostKind kind;
    };
    static const Known known[] = {
        {"Photoshp.exe", hostPhotoshop},
        {"AfterFX.exe", hostAfterEffects},
        {"premiere.exe", hostPremiere},
        {"Fireworks.exe", hostFireworks},
    };
    if (fileName == nullptr) return hostOther;
    for (const Known& k : known)
        if (std::strcmp(fileName, k.name) == 0) return k.kind;
    return hostOther;
}

const char* FileNameOfPath(const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

HostKind HostKindOfModulePath(char* buffer, unsigned size, unsigned long length)
{
    // Length 0 is how Windows reports failure, so the buffer's contents are not looked at.
    if (length == 0 || buffer == nullptr || size == 0) return hostOther;
    buffer[size - 1] = '\0';
    return IdentifyHost(FileNameOfPath(buffer));
}
