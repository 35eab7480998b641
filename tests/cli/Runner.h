// Runs the matteforger command as a user does, and makes and reads the
// pictures it works on (through libvips, as the command does not decide
// what its tests see).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

struct Outcome {
    int code = -1;
    std::string out, err;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// A folder's entries, sorted; none when it is not there.
inline std::vector<std::string> List(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True when `text` holds `what`.
inline bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The hidden name a run of the command with process id `pid` gives its
// n-th temporary in a folder, as anyone on the host can work it out: the
// host name's FNV-1a hash, the process id, a counter (older versions) or a
// random number (now).
inline std::string TemporaryName(long pid, unsigned long long n, const std::string& suffix = "png")
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::uint32_t hash = 2166136261u;
    for (const char* p = host; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", hash);
    return ".matteforger-" + std::string(tag) + "-" + std::to_string(pid) + "-" + std::to_string(n) + "." + suffix;
}

// The command under test and where its tests work: the build tree's unless
// the suite is run against an installed one (--command=PATH --work=FOLDER).
struct Target {
    std::string command = MF_EXE, work = MF_WORK;
};
inline Target& Under()
{
    static Target target;
    return target;
}
inline const char* Command() { return Under().command.c_str(); }

// A fresh folder for the running test.
inline std::string Folder()
{
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string path = Under().work + "/" + name;
    const std::string command = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

// A run of the command in the background: its process and where its
// standard streams go.
struct Started {
    pid_t pid = -1;
    std::string dir;
};

// Starts the command with `args`, standard input from `input`, extra
// environment, in the folder `cwd` when one is given, and files limited to
// `fileSizeLimit` bytes when that is above 0.
inline Started Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                     const std::string& input = "", const std::string& cwd = "", long fileSizeLimit = 0)
{
    Started started;
    char dir[] = "/tmp/mfcli-XXXXXX";
    if (mkdtemp(dir) == nullptr) return started;
    started.dir = dir;
    const std::string in = started.dir + "/in", out = started.dir + "/out", err = started.dir + "/err";
    WriteAll(in, input);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (fileSizeLimit > 0) {
            const rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        const int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT, 0600),
                  e = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv = {const_cast<char*>(Command())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(Command(), argv.data());
        _exit(127);
    }
    started.pid = pid;
    return started;
}

// Waits for a started run to end: its exit code and what it printed.
inline Outcome Wait(const Started& started)
{
    Outcome r;
    if (started.pid <= 0) return r;
    int status = 0;
    waitpid(started.pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadAll(started.dir + "/out");
    r.err = ReadAll(started.dir + "/err");
    std::system(("rm -rf '" + started.dir + "'").c_str());
    return r;
}

inline Outcome Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   const std::string& input = "", const std::string& cwd = "", long fileSizeLimit = 0)
{
    return Wait(Start(args, env, input, cwd, fileSizeLimit));
}

// Processes (Wine's server and zombies aside) whose environment holds `entry`.
inline std::vector<std::string> Carrying(const std::string& entry)
{
    std::vector<std::string> found;
    for (const std::string& pid : List("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadAll("/proc/" + pid + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        if (Has(stat.substr(0, close), "wineserver")) continue;
        const std::string nul(1, '\0');
        const std::string environment = nul + ReadAll("/proc/" + pid + "/environ");
        if (environment.find(nul + entry + nul) != std::string::npos)
            found.push_back(pid + ": " + stat.substr(0, close + 1));
    }
    return found;
}

// An interleaved picture: `bits` 8 or 16, samples in file scale.
struct Pixels {
    int width = 0, height = 0, bands = 0, bits = 8;
    std::vector<unsigned> samples;
    unsigned At(int x, int y, int b) const { return samples[(static_cast<std::size_t>(y) * width + x) * bands + b]; }
};

inline vips::VImage ToImage(const Pixels& p)
{
    const bool deep = p.bits == 16;
    std::vector<std::uint8_t> bytes(p.samples.size() * (deep ? 2 : 1));
    for (std::size_t i = 0; i < p.samples.size(); ++i) {
        if (deep) {
            const std::uint16_t v = static_cast<std::uint16_t>(p.samples[i]);
            std::memcpy(&bytes[i * 2], &v, 2);
        } else {
            bytes[i] = static_cast<std::uint8_t>(p.samples[i]);
        }
    }
    VipsImage* copied = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), p.width, p.height, p.bands,
                                                        deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    if (copied == nullptr) throw vips::VError();
    vips::VImage image(copied);
    const VipsInterpretation interpretation = p.bands <= 2 ? (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                                           : (deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

inline void Save(const Pixels& p, const std::string& path) { ToImage(p).write_to_file(path.c_str()); }

inline Pixels FromImage(vips::VImage image)
{
    Pixels p;
    p.width = image.width();
    p.height = image.height();
    p.bands = image.bands();
    p.bits = image.format() == VIPS_FORMAT_USHORT ? 16 : 8;
    std::size_t size = 0;
    void* data = image.write_to_memory(&size);
    const std::size_t count = size / (p.bits / 8);
    p.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (p.bits == 16) {
            std::uint16_t v;
            std::memcpy(&v, static_cast<std::uint8_t*>(data) + i * 2, 2);
            p.samples[i] = v;
        } else {
            p.samples[i] = static_cast<std::uint8_t*>(data)[i];
        }
    }
    g_free(data);
    return p;
}

inline Pixels Load(const std::string& path) { return FromImage(vips::VImage::new_from_file(path.c_str())); }

// Transparency through every level the depth has; the colours vary so that
// nothing of them can leak into the mask.
inline Pixels Ramp(int bands, int bits, int width = 0, int height = 0)
{
    Pixels p;
    p.bands = bands;
    p.bits = bits;
    p.width = width ? width : (bits == 16 ? 256 : 32);
    p.height = height ? height : (bits == 16 ? 256 : 10);
    const unsigned levels = bits == 16 ? 65536 : 256;
    const bool alpha = bands == 2 || bands == 4;
    for (int i = 0; i < p.width * p.height; ++i)
        for (int c = 0; c < bands; ++c)
            p.samples.push_back(alpha && c == bands - 1 ? static_cast<unsigned>(i) % levels
                                                        : (i * 7u + c * 1001u + 13u) % levels);
    return p;
}

}  // namespace cli
