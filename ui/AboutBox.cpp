#include "ui/AboutBox.h"

// The box itself is not built yet: the About call only answers.
INT_PTR ShowAboutBox(const host::AboutRecord*) { return 0; }
