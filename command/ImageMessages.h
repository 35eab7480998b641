// The library's words about a picture it could not read, for the user: a
// first phrase that says what kind of problem it is, then the words.
#pragma once

#include <string>

namespace matteforger {

// `raw` is what libvips or the strict PNG pass said.
std::string Explain(const std::string& raw);

// Why a save into `folder` failed, in our words with the one fix that
// applies: no temporary names, no library chain (`raw` is the library's
// words, which -v shows beside). `otherwise` when no cause is known.
std::string ExplainSave(const std::string& raw, const std::string& folder,
                        const std::string& otherwise = "the image library could not save it (-v says why)");

// The words for a worker that ended before it was ready, and for a 32-bit
// plug-in whose Wine lacks its 32-bit half (`wine32Missing`), what to install.
std::string ExplainWorkerStart(const std::string& reason, bool thirtyTwoBit, bool wine32Missing);

// Whether this system's 32-bit Wine is missing: /usr/lib/wine/wine is not
// there, or dpkg says wine32:i386 is not installed.
bool Wine32Missing();

}  // namespace matteforger
