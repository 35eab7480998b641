// The library's words about a picture it could not read, for the user: a
// first phrase that says what kind of problem it is, then the words.
#pragma once

#include <string>

namespace matteforger {

// `raw` is what libvips or the strict PNG pass said.
std::string Explain(const std::string& raw);

}  // namespace matteforger
