// The native build has no device contexts: a preview cannot be painted.
#include "hostkit/HostSuites.h"

namespace hostkit {

host::OSErr DevicePainter(const PreviewRows&, void*, host::int32, host::int32)
{
    return host::errPlugInHostInsufficient;
}

}  // namespace hostkit
