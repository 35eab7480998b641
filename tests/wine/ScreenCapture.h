// Saves what the screen shows as a PNG file: for the record of what the
// dialogs look like, not for comparing pixels.
#pragma once

#include <string>

// False with a reason when the screen cannot be read or the file written.
bool SaveScreenPng(const std::string& path, std::string* error);
