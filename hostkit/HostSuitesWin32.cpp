// The preview's one Windows call: the rows onto the filter's device context.
#include <windows.h>

#include "hostkit/HostSuites.h"

namespace hostkit {

host::OSErr DevicePainter(const PreviewRows& rows, void* platformContext, host::int32 dstRow, host::int32 dstCol)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = rows.width;
    info.bmiHeader.biHeight = -rows.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, rows are DWORD-aligned without padding: 3 pixels take 12 bytes.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // GDI gets no buffer length, so `bgrx` must hold width * height * 4 bytes.
    const int lines = SetDIBitsToDevice(static_cast<HDC>(platformContext), dstCol, dstRow, rows.width, rows.height, 0,
                                        0, 0, rows.height, rows.bgrx.data(), &info, DIB_RGB_COLORS);
    // The call returns the scan lines it set, 0 on failure; a short count becomes paramErr.
    return lines == rows.height ? host::noErr : host::paramErr;
}

}  // namespace hostkit
