// Which worker a plug-in file needs, read from its PE header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace matteforger {

enum class PeMachine { unknown, x86, x64 };

// `head` holds the file's first bytes (a few hundred are enough: the PE
// header sits where the DOS header's e_lfanew says). Returns unknown with
// the reason when the file is no Windows module for either worker.
PeMachine ReadPeMachine(const std::uint8_t* head, std::size_t size, std::string* why);

const char* MachineName(PeMachine machine);

}  // namespace matteforger
