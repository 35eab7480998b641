// Runs mfapply as a user would and keeps what it said; files go in a folder
// of the test's own.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <stb_image.h>

namespace cli {

// The exit code keeps this starting value when the program could not be started, so a test that
// expects 0 fails then too.
struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
};

// Binary mode keeps line ends as the program wrote them. A file that cannot be opened reads as an
// empty string, so use Exists to tell the two apart.
inline std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held before.
inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True for folders as well as files.
inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every file name in `folder`.
inline std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    // The system promises no order for the names it finds; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh, empty folder named after the running test.
inline std::string TestFolder()
{
    // There is a current test only while one is running, so this must be called from inside a
    // test.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have a slash in their names, which would otherwise be taken as a path
    // separator.
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    // Fails harmlessly when the folder is already there from an earlier run, as does the call for
    // the test's own folder.
    CreateDirectoryA(MF_CLI_WORK, nullptr);
    const std::string folder = std::string(MF_CLI_WORK) + "\\" + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const std::string& file : FilesIn(folder)) DeleteFileA((folder + "\\" + file).c_str());
    return folder;
}

// An empty argument must be quoted or it would vanish from the command line. Inner quotes get a
// backslash: say "hi" becomes "say \"hi\"".
inline std::string Quote(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    for (char c : arg) {
        if (c == '"') q += '\\';
        q += c;
    }
    return q + "\"";
}

// Runs the program with `args`; `env` pairs are set for the child only.
inline Outcome Run(const std::string& folder, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env = {})
{
    std::string line = Quote(MF_CLI_EXE);
    for (const std::string& a : args) line += " " + Quote(a);
    // Output goes to files and not pipes, so the child cannot block on a full pipe while this
    // process only waits for it.
    const std::string outPath = folder + "\\stdout.txt", errPath = folder + "\\stderr.txt";
    // The child can use the three handles only because they are marked inheritable here and
    // CreateProcessA is told to inherit.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    // The child gets a copy of this process's environment when it is created, so the variables are
    // set just before and can go right after, while it still runs. They are removed then, not put
    // back to an earlier value.
    for (const auto& e : env) SetEnvironmentVariableA(e.first.c_str(), e.second.c_str());
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a non-const, null-terminated buffer, hence the copy.
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    Outcome outcome;
    const BOOL started =
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    for (const auto& e : env) SetEnvironmentVariableA(e.first.c_str(), nullptr);
    if (started) {
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, &outcome.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
    }
    // The files were opened without delete sharing, so DeleteFileA below would fail while these
    // handles are open. Deleting them keeps both out of a later FilesIn of the folder.
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    outcome.out = ReadText(outPath);
    outcome.err = ReadText(errPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return outcome;
}

// A PNG file as stb_image reads it, samples widened to 16 bits.
struct Decoded {
    // Check this first: when it is false the samples are empty.
    bool ok = false;
    int width = 0, height = 0, channels = 0, bits = 0;
    std::vector<unsigned> samples;
};

// The samples are widened but not scaled: 255 from an 8-bit file stays 255, so compare them with
// bits in mind. A missing file gives no bytes to decode and ends with ok false.
inline Decoded ReadPng(const std::string& path)
{
    const std::string bytes = ReadText(path);
    Decoded d;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    const bool sixteen = stbi_is_16_bit_from_memory(data, size) != 0;
    int n = 0;
    if (sixteen) {
        // The last argument, 0, keeps the channels the file has; n receives their number, which
        // the size of the copy depends on.
        stbi_us* p = stbi_load_16_from_memory(data, size, &d.width, &d.height, &n, 0);
        if (p) d.samples.assign(p, p + static_cast<std::size_t>(d.width) * d.height * n);
        d.ok = p != nullptr;
        stbi_image_free(p);
    } else {
        stbi_uc* p = stbi_load_from_memory(data, size, &d.width, &d.height, &n, 0);
        if (p) d.samples.assign(p, p + static_cast<std::size_t>(d.width) * d.height * n);
        d.ok = p != nullptr;
        stbi_image_free(p);
    }
    d.channels = n;
    d.bits = sixteen ? 16 : 8;
    return d;
}

}  // namespace cli
