// The one catch-all at the entry point. The plug-in is built without C++
// exceptions, so nothing can unwind into the host; what remains is a
// processor fault in our own code (a host buffer that lies about its size,
// say), which this turns into a failed call instead of a dead host.
#pragma once

// Runs body(context). Answers false when a fault inside this module ended it
// early; the host's process carries on.
bool RunGuarded(void (*body)(void*), void* context);
