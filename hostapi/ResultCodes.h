// The result codes a plug-in may return, with the interface's name for each
// and what it means in a message: the one table hosts and front ends name
// them from.
#pragma once

#include "hostapi/HostInterface.h"

namespace host {

struct ResultCode {
    OSErr code;
    const char* name;
    const char* meaning;
};

inline constexpr ResultCode resultCodes[] = {
    {noErr, "noErr", "no error"},
    {-19, "readErr", "read error"},
    {-20, "writErr", "write error"},
    {-23, "openErr", "a file could not be opened"},
    {-34, "dskFulErr", "the disk is full"},
    {-36, "ioErr", "input or output error"},
    {-39, "eofErr", "unexpected end of a file"},
    {-43, "fnfErr", "file not found"},
    {paramErr, "paramErr", "a bad parameter"},
    {memFullErr, "memFullErr", "out of memory"},
    {nilHandleErr, "nilHandleErr", "a handle that was not there"},
    {userCanceledErr, "userCanceledErr", "cancelled"},
    {filterBadParameters, "filterBadParameters", "bad parameters"},
    {-30101, "filterBadMode", "the filter does not work on this kind of picture"},
    {errPlugInHostInsufficient, "errPlugInHostInsufficient", "the filter needs more than this host gives"},
    {errPlugInPropertyUndefined, "errPlugInPropertyUndefined", "the filter asked for a property the host does not have"},
    {-30902, "errHostDoesNotSupportColStep", "the filter asked for a column step the host does not give"},
    {errInvalidSamplePoint, "errInvalidSamplePoint", "the filter asked for a sample point outside the picture"},
    {errReportString, "errReportString", "the filter's own message"},
};

// The row for `code`, or null when the table has none.
constexpr const ResultCode* FindResultCode(int code)
{
    for (const ResultCode& row : resultCodes)
        if (row.code == code) return &row;
    return nullptr;
}

constexpr bool EachCodeOnce()
{
    for (const ResultCode& a : resultCodes) {
        int seen = 0;
        for (const ResultCode& b : resultCodes) seen += a.code == b.code;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(EachCodeOnce(), "a code named twice");

}  // namespace host
