// The module as the loader sees it: exports and image machine.
#include <windows.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "tests/common/PeView.h"

namespace {

// Inspects the loaded plug-in module's PE headers, export table and import table through pe::View,
// then calls its DLLMain export directly. All the tests work on the one module that ThePlugin()
// supplies.
TEST(Module, ExportsExactlyPluginMainAndDLLMain)
{
    const pe::View module(ThePlugin().Module());
    ASSERT_NE(module.Exports(), nullptr);
    const std::vector<std::string> names = module.ExportNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"DLLMain", "PluginMain"}));
    // The names alone would not reveal a function exported only by ordinal; this count includes
    // those too.
    EXPECT_EQ(module.Exports()->NumberOfFunctions, 2u);
#ifdef _WIN64
    EXPECT_EQ(module.Headers().FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
#else
    EXPECT_EQ(module.Headers().FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
    EXPECT_TRUE(module.Headers().FileHeader.Characteristics & IMAGE_FILE_DLL);
}

TEST(Module, ImportsOnlySystemLibraries)
{
    // Linked statically: no runtime DLL of the toolchain may be needed.
    const pe::View module(ThePlugin().Module());
    std::set<std::string> found;
    for (const IMAGE_IMPORT_DESCRIPTOR* d : module.Imports()) {
        std::string name = module.ImportName(d);
        // Import tables may spell a library's name in either case, so names are upper-cased before
        // the comparison.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        found.insert(name);
    }
    // An exact match, so a library that is no longer imported fails the test just as an added one
    // does.
    EXPECT_EQ(found, (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"}));
}

TEST(Module, DLLMainAnswersTrueForEveryReason)
{
    using EntryProc = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<EntryProc>(
        reinterpret_cast<void*>(GetProcAddress(ThePlugin().Module(), "DLLMain")));
    ASSERT_NE(entry, nullptr);
    HINSTANCE self = ThePlugin().Module();
    // These are direct calls, not loader events: the module stays loaded throughout. Process
    // attach comes last, so the final notification DLLMain gets here is an attach and not the
    // detach before it.
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH, DLL_PROCESS_ATTACH})
        EXPECT_EQ(entry(self, reason, nullptr), TRUE) << "reason " << reason;
}

}  // namespace
