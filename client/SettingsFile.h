// A filter's settings kept in a file of our own between runs: the bytes a
// run's answer carried (the descriptor the filter wrote), tied to the
// plug-in they came from, so they are never played to another one.
//
//   "MFSETTNG"  magic, 8 bytes
//   u32         format version (1)
//   u32         length of the plug-in's file name, then the name (no folder)
//   u64         the plug-in file's size in bytes
//   u32         length of the settings, then the settings
//
// Integers little-endian; nothing after the settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace matteforger {

struct PluginIdentity {
    std::string fileName;  // without its folder; ": FILTER" after it for one filter of a file of several
    std::uint64_t size = 0;
};

// The identity of the plug-in file at `path`; false with the reason when it
// cannot be read.
bool IdentifyPlugin(const std::string& path, PluginIdentity* identity, std::string* why);

std::vector<std::uint8_t> EncodeSettings(const PluginIdentity& plugin, const std::vector<std::uint8_t>& settings);

// The settings when `bytes` is a whole settings file for `plugin`; false
// with the reason (not a settings file, damaged, another plug-in's).
bool DecodeSettings(const std::vector<std::uint8_t>& bytes, const PluginIdentity& plugin,
                    std::vector<std::uint8_t>* settings, std::string* why);

// Reads or writes the file at `path` (a link is not followed when writing).
bool ReadSettingsFile(const std::string& path, const PluginIdentity& plugin, std::vector<std::uint8_t>* settings,
                      std::string* why);
bool WriteSettingsFile(const std::string& path, const PluginIdentity& plugin, const std::vector<std::uint8_t>& settings,
                       std::string* why);

}  // namespace matteforger
