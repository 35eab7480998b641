// The GIMP plug-in in a real GIMP, the one it was built for: its console
// program in batch mode with a profile of its own, sessions running the
// case script (our filter on every kind of picture and the layers it
// refuses; the stand-in filters that fault, hang, have no entry point,
// pass, or wait for a cancel on the worker the pass kept; the conformance
// filter without a selection and with one): cases.scm for
// GIMP 2.10, with a session on filter folders changed since GIMP
// registered them; cases3.scm in Script-Fu 3's form for GIMP 3, with a
// session in GIMP's Python that reads the PDB. GIMP's exit code says
// little, so each case writes a line to a results file and every output
// pixel is checked here against the reference arithmetic.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/HostScale.h"
#include "gimp/Filters.h"
#include "tests/common/ReferenceMask.h"
#include "tests/common/TrustedScratch.h"

using namespace matteforger;

namespace {

const std::string work = MF_GIMP_WORK;
// What differs between the two GIMPs' batch sessions.
#if MF_GIMP_API == 3
const char* const console = "gimp-console-3.0";
const char* const profileVariable = "GIMP3_DIRECTORY";
#else
const char* const console = "gimp-console-2.10";
const char* const profileVariable = "GIMP2_DIRECTORY";
#endif
const int width = 23, height = 11;
const unsigned fore[3] = {30, 60, 90}, back[3] = {200, 150, 100};

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Samples of any depth as doubles on their own scale (0..255, 0..65535, 0..1).
struct Picture {
    int width = 0, height = 0, bands = 0;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    std::vector<double> samples;
    double At(int x, int y, int b) const { return samples[(static_cast<std::size_t>(y) * width + x) * bands + b]; }
};

Picture Load(const std::string& path)
{
    vips::VImage image = vips::VImage::new_from_file(path.c_str());
    Picture p;
    p.width = image.width();
    p.height = image.height();
    p.bands = image.bands();
    p.format = image.format();
    std::size_t size = 0;
    void* data = image.write_to_memory(&size);
    const std::size_t count = static_cast<std::size_t>(p.width) * p.height * p.bands;
    p.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        switch (p.format) {
            case VIPS_FORMAT_UCHAR: p.samples[i] = static_cast<const std::uint8_t*>(data)[i]; break;
            case VIPS_FORMAT_USHORT: p.samples[i] = static_cast<const std::uint16_t*>(data)[i]; break;
            case VIPS_FORMAT_FLOAT: p.samples[i] = static_cast<const float*>(data)[i]; break;
            default: ADD_FAILURE() << path << ": unexpected sample format " << p.format; break;
        }
    }
    g_free(data);
    return p;
}

// The inputs: every opacity kind, fully transparent, fully and nearly
// opaque among them, colours at random.
void MakeInput(const std::string& name, int bands, int bits, unsigned seed)
{
    std::mt19937 random(seed);
    const unsigned full = bits == 16 ? 65535 : 255;
    std::vector<std::uint16_t> wide;
    std::vector<std::uint8_t> narrow;
    const bool alpha = bands == 2 || bands == 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b) {
                unsigned v = random() % (full + 1);
                if (alpha && b == bands - 1) {
                    const int i = y * width + x;
                    if (i % 7 == 0) v = 0;
                    if (i % 7 == 1) v = full;
                    if (i % 7 == 2) v = full - 1;  // nearly opaque: 65534 is full on a float's host scale
                }
                if (bits == 16) wide.push_back(static_cast<std::uint16_t>(v));
                else narrow.push_back(static_cast<std::uint8_t>(v));
            }
    VipsImage* raw = bits == 16 ? vips_image_new_from_memory_copy(wide.data(), wide.size() * 2, width, height, bands,
                                                                  VIPS_FORMAT_USHORT)
                                : vips_image_new_from_memory_copy(narrow.data(), narrow.size(), width, height, bands,
                                                                  VIPS_FORMAT_UCHAR);
    ASSERT_NE(raw, nullptr);
    const VipsInterpretation kind = bands <= 2 ? (bits == 16 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                               : (bits == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    vips::VImage(raw)
        .copy(vips::VImage::option()->set("interpretation", kind))
        .write_to_file((work + "/" + name).c_str());
}

reference::Colour HostColour(const unsigned c[3])
{
    return {static_cast<std::uint16_t>(c[0] * 257), static_cast<std::uint16_t>(c[1] * 257),
            static_cast<std::uint16_t>(c[2] * 257)};
}

// A filter's output for one pixel of `in` as GIMP hands it over and takes
// it back: `filter` makes band k's host sample from the pixel's (8 bits as
// they are, 16 bits on the host scale with untouched samples keeping their
// value, floats through the host's 16 bits).
template <typename Filter>
std::vector<double> ThroughHost(const Picture& in, int x, int y, const Filter& filter)
{
    const bool floats = in.format == VIPS_FORMAT_FLOAT, deep = floats || in.format == VIPS_FORMAT_USHORT;
    unsigned host[4];
    for (int k = 0; k < in.bands; ++k) {
        const double v = in.At(x, y, k);
        host[k] = floats ? FloatToHost16(static_cast<float>(v))
                         : deep ? FileToHost16(static_cast<unsigned>(v)) : static_cast<unsigned>(v);
    }
    std::vector<double> out(static_cast<std::size_t>(in.bands));
    for (int k = 0; k < in.bands; ++k) {
        const unsigned h = filter(host, k, deep);
        if (!deep) out[k] = h;
        // Floats at either end of the host's scale come back as 0 or 1 exactly.
        else if (h == host[k] && !(floats && (h == 0 || h == hostFull16))) out[k] = in.At(x, y, k);
        else out[k] = floats ? static_cast<double>(static_cast<float>(h) / 32768.0f) : HostToFile16(h);
    }
    return out;
}

// What our filter makes of one pixel.
std::vector<double> ExpectedPixel(const Picture& in, int x, int y, const unsigned* f, const unsigned* b)
{
    return ThroughHost(in, x, y, [&](const unsigned* host, int k, bool deep) {
        const int mode = in.bands <= 2 ? (deep ? 10 : 1) : (deep ? 11 : 3);
        return reference::ExpectedSample(mode, in.bands, k, host, host[k], HostColour(f), HostColour(b), false);
    });
}

// Compares a whole output with the expected result inside `inside` (x, y,
// w, h; w 0: everywhere) and with the input elsewhere.
void ExpectFiltered(const std::string& output, const Picture& in, const unsigned* f, const unsigned* b,
                    const int inside[4] = nullptr, double tolerance = 0)
{
    SCOPED_TRACE(output);
    const Picture out = Load(work + "/" + output);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    ASSERT_EQ(out.bands, in.bands);
    int wrong = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const bool filtered =
                inside == nullptr || (x >= inside[0] && x < inside[0] + inside[2] && y >= inside[1] && y < inside[1] + inside[3]);
            std::vector<double> want(static_cast<std::size_t>(in.bands));
            if (filtered) want = ExpectedPixel(in, x, y, f, b);
            else
                for (int k = 0; k < in.bands; ++k) want[k] = in.At(x, y, k);
            for (int k = 0; k < in.bands; ++k)
                if (std::fabs(out.At(x, y, k) - want[k]) > tolerance && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " band " << k << ": " << out.At(x, y, k)
                                  << ", expected " << want[k] << (filtered ? " (filtered)" : " (outside)");
        }
    EXPECT_EQ(wrong, 0);
}

// An RGB profile with wider primaries than sRGB's (those of a common print
// space, its 2.2 curve), so colours written into it get other numbers.
void WriteWideProfile(const std::string& path)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.19921875);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    ASSERT_NE(profile, nullptr);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Wide test RGB");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsMLUfree(description);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
}

struct Session {
    bool ran = false;
    std::string log;
    std::map<std::string, std::string> results;
    bool killedPlugin = false;
    pid_t killed = -1;                    // the plug-in's process that was killed
    std::map<pid_t, pid_t> killedJob;     // the workers running when it was killed, with their parents
    std::vector<pid_t> leftWorkers;       // of those, the ones still running after it
    std::vector<std::string> leftFolders;  // work folders left behind
};

// The workers of one session (their environment names its shared folder),
// each with its parent process.
std::map<pid_t, pid_t> Workers(const std::string& shm)
{
    std::map<pid_t, pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    const std::string mark = "MATTEFORGER_SHM_DIR=" + shm;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string at = std::string("/proc/") + e->d_name;
        if (ReadAll(at + "/cmdline").find("mfworker") == std::string::npos) continue;
        std::string environment = ReadAll(at + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (("\n" + environment + "\n").find("\n" + mark + "\n") == std::string::npos) continue;
        // pid (name) state ppid ...
        const std::string stat = ReadAll(at + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = -1;
        rest >> state >> parent;
        if (state != "Z") found[static_cast<pid_t>(std::atoi(e->d_name))] = parent;
    }
    closedir(proc);
    return found;
}

// A process's parent, -1 when it cannot be read.
pid_t ParentOf(pid_t pid)
{
    const std::string text = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// The GIMP plug-in's process of this session (started under `session`, the
// timeout that runs its GIMP), found by its executable: other tests (the
// About box's) run the same plug-in at the same time.
pid_t PluginProcess(pid_t session)
{
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char target[4096];
        const ssize_t n = readlink((std::string("/proc/") + e->d_name + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        const pid_t gimp = ParentOf(pid);
        if (std::string(target) == MF_GIMP_PLUGIN && (gimp == session || ParentOf(gimp) == session)) found = pid;
    }
    closedir(proc);
    return found;
}

// Where the test's filter folders go: somewhere every parent is trusted
// (the build tree may not be: a clone under /tmp).
const std::string& FolderBase()
{
    static const std::string base =
        (testing_support::TrustedScratchBase() / ("mf-gimp-filters-" + std::to_string(getpid()))).string();
    return base;
}

// The stand-ins where filters may run from: a trusted folder, and beside it
// a folder anyone may write, with one of them under a name of its own,
// which must never be offered. These two are MATTEFORGER_FILTERS; gimprc
// names a third (the 32-bit build of the test filter, whose 64-bit build
// is in the first) and one that does not exist.
std::string FilterFolders()
{
    static const std::string folders = [] {
        const std::string base = FolderBase();
        const std::string trusted = base + "/trusted", open = base + "/open", gimprc = base + "/gimprc",
                          more = base + "/more";
        std::filesystem::remove_all(base);
        for (const std::string& folder : {trusted, open, gimprc, more}) std::filesystem::create_directories(folder);
        chmod(base.c_str(), 0755);
        for (const std::string& folder : {trusted, gimprc, more}) chmod(folder.c_str(), 0755);
        chmod(open.c_str(), 0777);
        std::filesystem::copy_file(MF_STAND_IN32, gimprc + "/testfilter32.8bf");
        std::filesystem::copy_file(MF_RGBONLY, more + "/rgbonly.8bf");
        for (const auto& entry : std::filesystem::directory_iterator(MF_STAND_INS))
            if (entry.path().extension() == ".8bf")
                std::filesystem::copy_file(entry.path(), trusted + "/" + entry.path().filename().string());
        std::filesystem::copy_file(MF_CONFORMANCE, trusted + "/conformance.8bf");
        std::filesystem::copy_file(std::string(MF_STAND_INS) + "/testfilter.8bf", open + "/openfilter.8bf");
        std::atexit([] { std::filesystem::remove_all(FolderBase()); });
        return trusted + ":" + open;
    }();
    return folders;
}

// What gimprc's matteforger-filters names: the third folder and a missing one.
std::string GimprcFolders()
{
    FilterFolders();
    return FolderBase() + "/gimprc:" + FolderBase() + "/missing";
}

// One GIMP session. With `cancelMarker`, the plug-in is ended the way
// GIMP's cancel ends it (SIGKILL) once the stand-in says it is waiting.
// The case script's session in Script-Fu with `filters` as the filter
// folders, or with `python`, that code in GIMP 3's Python instead.
Session RunGimp(const std::string& name, const std::string& testFilter, const std::string& cancelMarker,
                const std::string& filters = FilterFolders(), const std::string& python = "",
                const std::map<std::string, std::string>& environment = {})
{
    Session s;
    const auto started = std::chrono::steady_clock::now();
    const std::string logPath = work + "/gimp-" + name + ".log", shm = work + "/shm-" + name;
    mkdir(shm.c_str(), 0755);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(profileVariable, (work + "/profile").c_str(), 1);
        setenv("MATTEFORGER_FILTERS", filters.c_str(), 1);
        setenv("MATTEFORGER_SHM_DIR", shm.c_str(), 1);
        // Workers are kept between calls; not for long after the session.
        setenv("MATTEFORGER_IDLE_SECONDS", "5", 1);
        for (const auto& [variable, value] : environment) setenv(variable.c_str(), value.c_str(), 1);
        if (testFilter.empty()) unsetenv("MF_TEST_FILTER");
        else setenv("MF_TEST_FILTER", testFilter.c_str(), 1);
        unsetenv("DISPLAY");
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        // One batch command: each -b is evaluated on its own.
        const std::string batch = !python.empty() ? python
                                                  : "(begin (define work \"" + work + "\") (define session \"" + name +
                                                        "\") (load \"" MF_GIMP_CASES "\"))";
#if MF_GIMP_API == 3
        execlp("timeout", "timeout", "240", console, "-i", "-g", (work + "/gimprc").c_str(), "--stack-trace-mode=never",
               "--batch-interpreter", python.empty() ? "plug-in-script-fu-eval" : "python-fu-eval", "-b", batch.c_str(),
               "--quit", static_cast<char*>(nullptr));
#else
        execlp("timeout", "timeout", "240", console, "-i", "-g", (work + "/gimprc").c_str(), "--stack-trace-mode=never",
               "-b", batch.c_str(), "-b", "(gimp-quit 0)", static_cast<char*>(nullptr));
#endif
        _exit(127);
    }
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (!cancelMarker.empty() && !s.killedPlugin && Exists(cancelMarker)) {
            const pid_t plugin = PluginProcess(pid);
            s.killedJob = Workers(shm);
            if (plugin > 0 && kill(plugin, SIGKILL) == 0) {
                s.killedPlugin = true;
                s.killed = plugin;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    s.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%s session \"%s\": %.1f s\n", console, name.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    s.log = ReadAll(logPath);
    std::istringstream lines(ReadAll(work + "/results-" + name + ".txt"));
    std::string caseName, verdict;
    while (lines >> caseName >> verdict) s.results[caseName] = verdict;
    // The killed job's worker ends when its input does; give it a moment.
    for (int i = 0; i < 50; ++i) {
        const std::map<pid_t, pid_t> now = Workers(shm);
        s.leftWorkers.clear();
        for (const auto& [pid, parent] : s.killedJob)
            if (now.count(pid) != 0) s.leftWorkers.push_back(pid);
        if (s.leftWorkers.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (DIR* folder = opendir(shm.c_str())) {
        while (dirent* e = readdir(folder))
            if (e->d_name[0] != '.') s.leftFolders.push_back(e->d_name);
        closedir(folder);
    }
    return s;
}

class Gimp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (VIPS_INIT("gimp_tests") != 0) return;
        std::system(("rm -rf '" + work + "' && mkdir -p '" + work + "/profile/plug-ins'").c_str());
        // A profile of its own that GIMP takes as set up; the plug-in's own
        // folder only, so no other plug-in's registration slows the start.
        std::ofstream(work + "/gimprc") << "(plug-in-path \"" MF_GIMP_PLUGIN_DIR ":${gimp_plug_in_dir}/plug-ins\")\n"
                                        << "(matteforger-timeout \"4\")\n"
                                        << "(matteforger-filters \"" << GimprcFolders() << "\")\n";
        for (const char* folder : {"brushes", "dynamics", "fonts", "gradients", "palettes", "patterns", "tool-presets"})
            mkdir((work + "/profile/" + folder).c_str(), 0755);
        const struct {
            const char* name;
            int bands, bits;
        } inputs[] = {{"rgba8.png", 4, 8},  {"rgb8.png", 3, 8},  {"graya8.png", 2, 8},  {"gray8.png", 1, 8},
                      {"rgba16.png", 4, 16}, {"rgb16.png", 3, 16}, {"graya16.png", 2, 16}, {"gray16.png", 1, 16}};
        unsigned seed = 1;
        for (const auto& i : inputs) MakeInput(i.name, i.bands, i.bits, seed++);
        WriteWideProfile(work + "/wide.icc");
        filter_ = new Session(RunGimp("filter", "", ""));
        marker_ = work + "/waiting";
        standIns_ = new Session(RunGimp("stand-ins", "fault:13,hang:17,pass:19,wait:" + marker_, marker_));
        conformance_ = new Session(RunGimp("conformance", "", "", FilterFolders(), "", {{"MF_CONFORMANCE", "check"}}));
        mask_ = new Session(RunGimp("mask", "", "", FilterFolders(), "",
                                    {{"MF_CONFORMANCE", "mask"}, {"MF_CONFORMANCE_MASK_FILE", work + "/masks.bin"}}));
        headless_ = new Session(RunGimp("headless", "levels,dialog", "", FilterFolders(), "",
                                        {{"MF_TEST_FILTER_COUNT", work + "/dialogs-headless"}}));
#if MF_GIMP_API == 3
        // GIMP 3 keeps procedures registered at every start (the stand-ins)
        // out of pluginrc, and Script-Fu 3 can neither ask the PDB for menus
        // and texts nor tell a calling error from a failed run: GIMP's Python
        // writes each entry and its texts (fields separated by tabs) and the
        // status of a call with two layers.
        pdb_ = new Session(RunGimp("pdb", "", "", FilterFolders(), R"(
import gi
gi.require_version('Gimp', '3.0')
from gi.repository import Gimp
pdb = Gimp.get_pdb()
names = ['plug-in-matteforger', 'plug-in-matteforger-about', 'plug-in-matteforger-8bf-testfilter',
         'plug-in-matteforger-8bf-noentry', 'plug-in-matteforger-8bf-openfilter',
         'plug-in-matteforger-8bf-twofilters-pair-invert', 'plug-in-matteforger-8bf-twofilters-pair-darken',
         'plug-in-matteforger-about-8bf-testfilter', 'plug-in-matteforger-about-8bf-twofilters-pair-darken',
         'plug-in-matteforger-8bf-testfilter32']
with open(')" + work + R"(/menus.txt', 'w') as out:
    for name in names:
        p = pdb.lookup_procedure(name)
        if p is not None:
            fields = [name, p.get_menu_label(), ' | '.join(p.get_menu_paths()), p.get_image_types() or '']
            out.write('\t'.join(fields) + '\n')
with open(')" + work + R"(/texts.txt', 'w') as out:
    for name in names:
        p = pdb.lookup_procedure(name)
        if p is not None:
            fields = [name, p.get_blurb(), p.get_help(), p.get_authors(), p.get_copyright(), p.get_date()]
            out.write('\t'.join(f or '' for f in fields) + '\n')
image = Gimp.Image.new(4, 4, Gimp.ImageBaseType.RGB)
layers = [Gimp.Layer.new(image, n, 4, 4, Gimp.ImageType.RGBA_IMAGE, 100, Gimp.LayerMode.NORMAL) for n in 'ab']
for layer in layers:
    image.insert_layer(layer, None, 0)
call = pdb.lookup_procedure('plug-in-matteforger').create_config()
call.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
call.set_property('image', image)
call.set_core_object_array('drawables', layers)
with open(')" + work + R"(/status-two-layers.txt', 'w') as out:
    out.write(pdb.lookup_procedure('plug-in-matteforger').run(call).index(0).value_nick)
image.delete()
)"));
#else
        // Last, since it moves the plug-in's time on: GIMP asks it again at
        // its next start. The folders now hold none of the registered filters.
        // (GIMP 3 asks at every start: nothing goes stale there.)
        struct stat st = {};
        stat(MF_GIMP_PLUGIN, &st);
        pluginTimeBefore_ = st.st_mtim;
        // gimprc now names a folder with a filter GIMP did not register.
        mkdir((work + "/no-filters").c_str(), 0755);
        std::ofstream(work + "/gimprc") << "(plug-in-path \"" MF_GIMP_PLUGIN_DIR ":${gimp_plug_in_dir}/plug-ins\")\n"
                                        << "(matteforger-filters \"" << FolderBase() << "/more\")\n";
        changed_ = new Session(RunGimp("changed", "", "", work + "/no-filters"));
#endif
    }

    static void ExpectCase(const Session& s, const std::string& name)
    {
        ASSERT_TRUE(s.ran) << "GIMP did not finish: " << s.log;
        auto it = s.results.find(name);
        ASSERT_NE(it, s.results.end()) << "case " << name << " never reported; GIMP said:\n" << s.log;
        EXPECT_EQ(it->second, "ok") << "case " << name << "; GIMP said:\n" << s.log;
    }

    static Session* filter_;
    static Session* standIns_;
    static Session* conformance_;
    static Session* mask_;
    static Session* headless_;
#if MF_GIMP_API == 3
    static Session* pdb_;
#else
    static Session* changed_;
    static timespec pluginTimeBefore_;
#endif
    static std::string marker_;
};

Session* Gimp::filter_ = nullptr;
Session* Gimp::standIns_ = nullptr;
Session* Gimp::conformance_ = nullptr;
Session* Gimp::mask_ = nullptr;
Session* Gimp::headless_ = nullptr;
#if MF_GIMP_API == 3
Session* Gimp::pdb_ = nullptr;
#else
Session* Gimp::changed_ = nullptr;
timespec Gimp::pluginTimeBefore_ = {};
#endif
std::string Gimp::marker_;

std::string In(const std::string& name) { return work + "/" + name; }

TEST_F(Gimp, EveryKindOfPictureAtEightAndSixteenBits)
{
    for (const char* kind : {"rgba8", "rgb8", "graya8", "gray8", "rgba16", "rgb16", "graya16", "gray16"}) {
        SCOPED_TRACE(kind);
        ExpectCase(*filter_, kind);
        ExpectFiltered(std::string("out-") + kind + ".tif", Load(In(std::string(kind) + ".png")), fore, back);
    }
}

TEST_F(Gimp, EveryRunModeRunsAtOnceAndTheContextColoursCount)
{
    const Picture in = Load(In("rgba8.png"));
    for (const char* mode : {"interactive", "last-values"}) {
        ExpectCase(*filter_, mode);
        ExpectFiltered(std::string("out-") + mode + ".tif", in, fore, back);
    }
    const unsigned black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    ExpectCase(*filter_, "default-colours");
    ExpectFiltered("out-default-colours.tif", in, black, white);
}

TEST_F(Gimp, FloatsGoThroughTheHostsSixteenBitsAndBack)
{
    ExpectCase(*filter_, "float");
    const Picture in = Load(In("in-float.tif"));
    ASSERT_EQ(in.format, VIPS_FORMAT_FLOAT);
    ExpectFiltered("out-float.tif", in, fore, back);
}

TEST_F(Gimp, LinearPrecisionsComeBackAsTheirPerceptualValues)
{
    // The input as GIMP keeps it (linear); alpha has no curve, so the
    // filter's arithmetic is checked on perceptual floats made back from
    // the result, to within GIMP's own conversions.
    for (const char* name : {"float-linear", "u16-linear"}) {
        SCOPED_TRACE(name);
        ExpectCase(*filter_, name);
        ExpectCase(*filter_, std::string(name) + "-back");
        Picture in = Load(In(std::string("in-") + name + ".tif"));
        if (in.format == VIPS_FORMAT_USHORT) {
            for (double& v : in.samples) v = static_cast<float>(v / 65535.0);
            in.format = VIPS_FORMAT_FLOAT;
        }
        ExpectFiltered(std::string("out-") + name + "-gamma.tif", in, fore, back, nullptr, 2e-4);
    }
}

TEST_F(Gimp, ARectangularSelectionIsTheFilterRectangle)
{
    const int rect[4] = {3, 2, 10, 5};
    ExpectCase(*filter_, "rectangle");
    ExpectFiltered("out-rectangle.tif", Load(In("rgba8.png")), fore, back, rect);
    ExpectCase(*filter_, "rectangle16");
    ExpectFiltered("out-rectangle16.tif", Load(In("rgba16.png")), fore, back, rect);
}

TEST_F(Gimp, AFeatheredSelectionBlendsTheResultIn)
{
    ExpectCase(*filter_, "feathered");
    const Picture in = Load(In("rgba8.png")), out = Load(In("out-feathered.tif"));
    std::istringstream values(ReadAll(In("mask-feathered.txt")));
    std::vector<double> mask;
    for (double v; values >> v;) mask.push_back(v);
    ASSERT_EQ(mask.size(), static_cast<std::size_t>(in.width) * in.height);
    int full = 0, none = 0, partial = 0, wrong = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double m = mask[static_cast<std::size_t>(y) * in.width + x];
            const std::vector<double> filtered = ExpectedPixel(in, x, y, fore, back);
            (m == 255 ? full : m == 0 ? none : partial)++;
            for (int k = 0; k < in.bands; ++k) {
                const double got = out.At(x, y, k), was = in.At(x, y, k), want = filtered[k];
                const bool right = m == 255 ? got == want
                                   : m == 0 ? got == was
                                            : got >= std::min(was, want) - 1 && got <= std::max(was, want) + 1;
                if (!right && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " band " << k << " (mask " << m << "): " << got
                                  << ", input " << was << ", filtered " << want;
            }
        }
    EXPECT_EQ(wrong, 0);
    // The selection has all three parts, so each rule above was used.
    EXPECT_GT(full, 0);
    EXPECT_GT(none, 0);
    EXPECT_GT(partial, 0);
}

const char* const conformanceKinds[] = {"rgba8", "rgb8",    "graya8", "gray8",     "rgba16",
                                        "rgb16", "graya16", "gray16", "rgbafloat", "grayfloat"};

std::vector<double> Values(const std::string& path)
{
    std::istringstream text(ReadAll(path));
    std::vector<double> values;
    for (double v; text >> v;) values.push_back(v);
    return values;
}

// The conformance stand-in's own checks pass inside the filter for every
// kind of picture GIMP hands over, and its inversion of every sample is
// what GIMP keeps.
TEST_F(Gimp, TheConformanceFilterPassesItsChecksOnEveryKindGimpHandsOver)
{
    for (const char* kind : conformanceKinds) {
        const std::string name = std::string("conf-") + kind;
        SCOPED_TRACE(name);
        ExpectCase(*conformance_, name);
        const Picture in = Load(In("in-" + name + ".tif")), out = Load(In("out-" + name + ".tif"));
        ASSERT_EQ(out.bands, in.bands);
        ASSERT_EQ(out.format, in.format);
        int wrong = 0;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                const std::vector<double> want = ThroughHost(
                    in, x, y, [](const unsigned* host, int k, bool deep) { return (deep ? 32768u : 255u) - host[k]; });
                for (int k = 0; k < in.bands; ++k)
                    if (out.At(x, y, k) != want[k] && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " band " << k << ": " << out.At(x, y, k)
                                      << ", expected " << want[k] << " (input " << in.At(x, y, k) << ")";
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Any selection reaches another filter as its mask, byte for byte as GIMP
// holds it (a hard ellipse on every kind of picture, a feathered one, a
// rectangle); the filter writes the mask into the colours, and GIMP's merge
// keeps them only where the selection is.
TEST_F(Gimp, TheSelectionReachesAnotherFilterAsItsMask)
{
    std::vector<std::string> names;
    for (const char* kind : conformanceKinds) names.push_back(std::string("mask-") + kind);
    names.emplace_back("mask-feathered");
    names.emplace_back("mask-rectangle");
    const std::string masks = ReadAll(work + "/masks.bin");
    std::size_t at = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ExpectCase(*mask_, name);
        const Picture in = Load(In("in-" + name + ".tif")), out = Load(In("out-" + name + ".tif"));
        const std::vector<double> selection = Values(In("sel-" + name + ".txt"));
        const std::size_t pixels = static_cast<std::size_t>(in.width) * in.height;
        ASSERT_EQ(selection.size(), pixels);
        ASSERT_LE(at + pixels, masks.size()) << "no mask written for this run";
        const auto* handed = reinterpret_cast<const std::uint8_t*>(masks.data() + at);
        at += pixels;
        const bool soft = name == "mask-feathered";
        const int colours = in.bands == 2 || in.bands == 4 ? in.bands - 1 : in.bands;
        int wrong = 0, unselectedInside = 0;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * in.width + x;
                const double s = selection[i];
                if (std::fabs(handed[i] - s) > (soft ? 1 : 0) && ++wrong <= 5)
                    ADD_FAILURE() << "mask at " << x << "," << y << ": " << int{handed[i]} << ", selection " << s;
                if (x >= 3 && x < 20 && y >= 1 && y < 10 && s == 0) ++unselectedInside;
                const std::vector<double> written = ThroughHost(in, x, y, [&](const unsigned* host, int k, bool deep) {
                    return k >= colours ? host[k] : deep ? (handed[i] * 32768u + 127) / 255 : handed[i];
                });
                for (int k = 0; k < in.bands; ++k) {
                    const double got = out.At(x, y, k), was = in.At(x, y, k), want = written[k];
                    // GIMP's merge of float pixels goes through linear light and back.
                    const double near = in.format == VIPS_FORMAT_FLOAT ? 1e-5 : 0;
                    const bool right = s == 255 ? std::fabs(got - want) <= near
                                       : s == 0 ? std::fabs(got - was) <= near
                                                : got >= std::min(was, want) - 1 && got <= std::max(was, want) + 1;
                    if (!right && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " band " << k << " (selection " << s
                                      << "): " << got << ", input " << was << ", filter wrote " << want;
                }
            }
        EXPECT_EQ(wrong, 0);
        // The ellipse leaves its bounds' corners out: a mask, not a rectangle.
        if (!soft && name != "mask-rectangle") {
            EXPECT_GT(unselectedInside, 0);
        }
    }
    EXPECT_EQ(at, masks.size()) << "more masks than runs";
    // Without a selection the mask mode refuses: there is no mask to hand.
    ExpectCase(*mask_, "mask-none");
}

// Without a display an interactive call cannot show the filter's dialog:
// the filter runs with its defaults (level 100), and that choice is kept
// and replayed by a last-values call. (With a display: runmodes-test.sh.)
TEST_F(Gimp, AnInteractiveCallWithoutADisplayShowsNoDialog)
{
    for (const char* name : {"headless-interactive", "headless-last-values"}) {
        SCOPED_TRACE(name);
        ExpectCase(*headless_, name);
        const Picture out = Load(In(std::string("out-") + name + ".tif"));
        ASSERT_EQ(out.bands, 4);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out.At(3, 2, k), 100) << k;
    }
    EXPECT_FALSE(Exists(work + "/dialogs-headless")) << ReadAll(work + "/dialogs-headless");
}

TEST_F(Gimp, IndexedAndTooBigLayersAreRefusedWithTheReason)
{
    ExpectCase(*filter_, "indexed");
    EXPECT_NE(filter_->log.find("Matteforger: indexed layers cannot be filtered"), std::string::npos) << filter_->log;
    ExpectCase(*filter_, "too-big");
    EXPECT_NE(filter_->log.find("the layer is too big for a filter: 32768 x 2 is larger than a filter host can hand "
                                "over (32767 x 32767)"),
              std::string::npos)
        << filter_->log;
}

TEST_F(Gimp, GroupsAndPixelLockedLayersAreRefusedBeforeAnyWork)
{
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"group", "Matteforger: the layer group \"Group A\" has no pixels of its own to filter"},
        {"locked", "Matteforger: the pixels of \"Layer L\" are locked"},
        {"locked-group", "Matteforger: the pixels of \"Inner\" are locked by its group \"Group B\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCase(*filter_, c.name);
        EXPECT_NE(filter_->log.find(c.message), std::string::npos) << filter_->log;
    }
    // GIMP itself never had to refuse the result.
    EXPECT_EQ(filter_->log.find("gimp-drawable-merge-shadow"), std::string::npos) << filter_->log;
}

#if MF_GIMP_API == 3
TEST_F(Gimp, SeveralDrawablesAreACallingErrorThatSaysSo)
{
    ExpectCase(*filter_, "several-drawables");
    EXPECT_NE(filter_->log.find("Matteforger: filters one drawable at a time; 2 given"), std::string::npos)
        << filter_->log;
    ASSERT_TRUE(pdb_->ran) << "GIMP did not finish: " << pdb_->log;
    EXPECT_EQ(ReadAll(work + "/status-two-layers.txt"), "calling-error") << pdb_->log;
}
#endif

TEST_F(Gimp, ColoursGoIntoTheImagesOwnColourSpaceAsGimpsFillPutsThem)
{
    ExpectCase(*filter_, "profile");
    unsigned fills[6] = {};
#if MF_GIMP_API == 3
    // The fills as GIMP 3 stored and saved them.
    const char* const saved[2] = {"fill-fore-profile.tif", "fill-back-profile.tif"};
    for (int i = 0; i < 2; ++i) {
        const Picture fill = Load(In(saved[i]));
        ASSERT_GE(fill.bands, 3);
        for (int k = 0; k < 3; ++k) fills[i * 3 + k] = static_cast<unsigned>(fill.At(0, 0, k));
    }
#else
    std::istringstream values(ReadAll(In("fill-profile.txt")));
    for (unsigned& v : fills) ASSERT_TRUE(values >> v);
#endif
    const unsigned* fillFore = fills;
    const unsigned* fillBack = fills + 3;
    // The profile does change the numbers, so the check below means something.
    EXPECT_FALSE(std::equal(fore, fore + 3, fillFore));
    EXPECT_FALSE(std::equal(back, back + 3, fillBack));
    // Within one level: the filter blends on 16 bits, the fill stores 8.
    ExpectFiltered("out-profile.tif", Load(In("rgba8.png")), fillFore, fillBack, nullptr, 1);
}

TEST_F(Gimp, AboutShowsThePluginsNameAndVersion)
{
    ExpectCase(*filter_, "about");
    EXPECT_NE(filter_->log.find(MF_NAME " " MF_VERSION), std::string::npos) << filter_->log;
}

TEST_F(Gimp, MenuEntriesComeFromEachPropertyList)
{
    // A filter's image types are those its property list takes (Pair
    // Darken: RGB only); About entries take none.
    const struct {
        const char* procedure;
        const char* label;
        const char* menu;
        const char* types;
    } entries[] = {
        {"plug-in-matteforger", MF_NAME, "<Image>/Filters/" MF_CATEGORY, "RGB*, GRAY*"},
        {"plug-in-matteforger-about", "About " MF_NAME "\u2026", "<Image>/Help", nullptr},
        {"plug-in-matteforger-8bf-testfilter", "Test Filter", "<Image>/Filters/Stand-ins", "RGB*, GRAY*"},
        {"plug-in-matteforger-8bf-noentry", "No Entry", "<Image>/Filters/Stand-ins", "RGB*, GRAY*"},
        {"plug-in-matteforger-8bf-twofilters-pair-invert", "Pair Invert", "<Image>/Filters/Stand-ins", "RGB*, GRAY*"},
        {"plug-in-matteforger-8bf-twofilters-pair-darken", "Pair Darken", "<Image>/Filters/Stand-ins", "RGB*"},
        {"plug-in-matteforger-about-8bf-testfilter", "Test Filter\u2026", "<Image>/Help/About Filters", nullptr},
        {"plug-in-matteforger-about-8bf-twofilters-pair-darken", "Pair Darken\u2026", "<Image>/Help/About Filters",
         nullptr},
    };
#if MF_GIMP_API == 3
    ASSERT_TRUE(pdb_->ran) << "GIMP did not finish: " << pdb_->log;
    std::map<std::string, std::vector<std::string>> said;
    std::istringstream lines(ReadAll(work + "/menus.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (fields.size() == 3) fields.emplace_back();  // no image types: getline drops the empty last field
        if (!fields.empty()) said[fields[0]] = fields;
    }
    for (const auto& e : entries) {
        SCOPED_TRACE(e.procedure);
        const auto it = said.find(e.procedure);
        ASSERT_NE(it, said.end()) << pdb_->log;
        ASSERT_EQ(it->second.size(), 4u);
        EXPECT_EQ(it->second[1], e.label);
        EXPECT_EQ(it->second[2], e.menu);
        // Indexed pictures are not offered the filters.
        if (e.types != nullptr) {
            EXPECT_EQ(it->second[3], e.types);
        }
    }
#else
    const std::string rc = ReadAll(work + "/profile/pluginrc");
    ASSERT_FALSE(rc.empty()) << "no pluginrc in the profile";
    for (const auto& e : entries) {
        SCOPED_TRACE(e.procedure);
        const std::size_t at = rc.find(std::string("(proc-def \"") + e.procedure + "\"");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = rc.find("(proc-def", at + 1);
        const std::string def = rc.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_NE(def.find(std::string("\"") + e.label + "\"\n"), std::string::npos) << def;
        EXPECT_NE(def.find(std::string("(menu-path \"") + e.menu + "\")"), std::string::npos) << def;
        // Indexed pictures are not offered the filters.
        if (e.types != nullptr) {
            EXPECT_NE(def.find(std::string("\n         \"") + e.types + "\"\n"), std::string::npos) << def;
        }
    }
#endif
}

TEST_F(Gimp, FiltersInAFolderOthersMayWriteAreNeverOffered)
{
#if MF_GIMP_API == 3
    // GIMP 3 registers them at every start: what its PDB holds.
    ASSERT_TRUE(pdb_->ran) << "GIMP did not finish: " << pdb_->log;
    const std::string rc = ReadAll(work + "/menus.txt");
#else
    const std::string rc = ReadAll(work + "/profile/pluginrc");
#endif
    ASSERT_FALSE(rc.empty()) << "no registrations found";
    EXPECT_NE(rc.find("plug-in-matteforger-8bf-testfilter"), std::string::npos);
    EXPECT_EQ(rc.find("openfilter"), std::string::npos) << "a filter anyone could replace was registered";
    const std::string open = FilterFolders().substr(FilterFolders().find(':') + 1);
    EXPECT_NE(filter_->log.find("the filter folder " + open + " in MATTEFORGER_FILTERS is not used: " + open +
                                " may be written by anyone"),
              std::string::npos)
        << filter_->log;
}

#if MF_GIMP_API == 2
// One procedure's texts in pluginrc: blurb, help, author, copyright, date.
std::vector<std::string> ProcedureTexts(const std::string& rc, const std::string& procedure)
{
    std::vector<std::string> texts;
    std::size_t at = rc.find("(proc-def \"" + procedure + "\"");
    if (at == std::string::npos) return texts;
    at = rc.find('\n', at);
    for (int i = 0; i < 5 && at != std::string::npos; ++i) {
        const std::size_t open = rc.find('"', at), close = rc.find("\"\n", open + 1);
        if (open == std::string::npos || close == std::string::npos) break;
        texts.push_back(rc.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return texts;
}
#endif

#if MF_GIMP_API == 3
// The same texts as GIMP 3's PDB gave them to the Python session.
std::vector<std::string> ProcedureTexts(const std::string& said, const std::string& procedure)
{
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (!fields.empty() && fields[0] == procedure) return {fields.begin() + 1, fields.end()};
    }
    return {};
}
#endif

TEST_F(Gimp, TheProcedureBrowserShowsCreditsADateAndTheGrayRule)
{
#if MF_GIMP_API == 3
    const std::string rc = ReadAll(work + "/texts.txt");
#else
    const std::string rc = ReadAll(work + "/profile/pluginrc");
#endif
    const std::vector<std::string> ours = ProcedureTexts(rc, "plug-in-matteforger"),
                                   other = ProcedureTexts(rc, "plug-in-matteforger-8bf-testfilter");
    ASSERT_EQ(ours.size(), 5u) << rc.substr(0, 2000);
    ASSERT_EQ(other.size(), 5u);
    EXPECT_NE(ours[1].find("Gray images take the red component"), std::string::npos) << ours[1];
    EXPECT_NE(other[1].find("Gray images take the red component"), std::string::npos) << other[1];
    EXPECT_EQ(ours[2], MF_NAME " developers");
    // A day, not the version.
    EXPECT_EQ(ours[4].size(), 10u) << ours[4];
    EXPECT_EQ(ours[4].find(MF_VERSION), std::string::npos);
    // Another filter's from its version resource.
    EXPECT_EQ(other[2], "Stand-in Makers");
    EXPECT_EQ(other[3], "Copyright (C) 2026 Stand-in Makers");
}

#if MF_GIMP_API == 2
TEST_F(Gimp, FilterFoldersThatChangedAreToldAndAskedAgainAtTheNextStart)
{
    ExpectCase(*changed_, "changed");
    // Gone: the five of the folder MATTEFORGER_FILTERS named; new: the one
    // of the folder gimprc names now.
    EXPECT_NE(changed_->log.find("the filters in the filter folders have changed since GIMP last looked (1 new, 5 "
                                 "gone). The menus show them after GIMP is restarted."),
              std::string::npos)
        << changed_->log;
    // The sessions before found what was registered: no word there.
    EXPECT_EQ(filter_->log.find("have changed since GIMP"), std::string::npos) << filter_->log;
    struct stat st = {};
    ASSERT_EQ(stat(MF_GIMP_PLUGIN, &st), 0);
    EXPECT_TRUE(st.st_mtim.tv_sec > pluginTimeBefore_.tv_sec ||
                (st.st_mtim.tv_sec == pluginTimeBefore_.tv_sec && st.st_mtim.tv_nsec > pluginTimeBefore_.tv_nsec));
    ExpectFiltered("out-changed.tif", Load(In("rgba8.png")), fore, back);
}
#endif

TEST_F(Gimp, AFaultingHangingOrEntrylessFilterIsAnErrorAndGimpGoesOn)
{
    ExpectCase(*standIns_, "fault");
    EXPECT_NE(standIns_->log.find("the plug-in crashed its worker: access violation"), std::string::npos)
        << standIns_->log;
    ExpectCase(*standIns_, "hang");
    EXPECT_NE(standIns_->log.find("the plug-in did not finish within 4 s"), std::string::npos)
        << standIns_->log;
    ExpectCase(*standIns_, "no-entry");
    EXPECT_NE(standIns_->log.find("cannot use plug-in"), std::string::npos) << standIns_->log;
    EXPECT_NE(standIns_->log.find("has no entry point PluginMain"), std::string::npos) << standIns_->log;
    ExpectCase(*standIns_, "after");
    ExpectFiltered("out-after.tif", Load(In("rgba8.png")), fore, back);
    // The messages name no work folder and no file as Wine sees it.
    for (const char* internal : {"matteforger-gimp-", "matteforger-worker-", "Z:\\"})
        EXPECT_EQ(standIns_->log.find(internal), std::string::npos) << internal << " in:\n" << standIns_->log;
}

TEST_F(Gimp, ACancelEndsThePluginAndItsWorkerAndLeavesTheLayer)
{
    ASSERT_TRUE(Exists(marker_)) << "the stand-in never waited; GIMP said:\n" << standIns_->log;
    EXPECT_TRUE(standIns_->killedPlugin);
    ExpectCase(*standIns_, "cancel");
    ExpectCase(*standIns_, "cancel-layer");
    const Picture in = Load(In("rgba8.png"));
    const int nothing[4] = {0, 0, 0, 0};
    ExpectFiltered("out-cancel.tif", in, fore, back, nothing);
    // The cancelled job ran on the worker the "pass" run kept (started by an
    // earlier plug-in process, so not the killed one's child), and it ended
    // when its input did.
    ExpectCase(*standIns_, "pass");
    ASSERT_EQ(standIns_->killedJob.size(), 1u);
    EXPECT_NE(standIns_->killedJob.begin()->second, standIns_->killed);
    EXPECT_TRUE(standIns_->leftWorkers.empty()) << "worker " << standIns_->leftWorkers.front() << " still runs";
    // The killed run's work folder went with the next run.
    EXPECT_TRUE(standIns_->leftFolders.empty()) << standIns_->leftFolders.front();
}

// The pair's arithmetic on 8-bit colour samples; alpha is left as it was.
void ExpectMapped(const std::string& output, const Picture& in, unsigned (*map)(unsigned))
{
    SCOPED_TRACE(output);
    const Picture out = Load(work + "/" + output);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    ASSERT_EQ(out.bands, in.bands);
    const int colours = in.bands == 2 || in.bands == 4 ? in.bands - 1 : in.bands;
    int wrong = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int k = 0; k < in.bands; ++k) {
                const double want = k < colours ? map(static_cast<unsigned>(in.At(x, y, k))) : in.At(x, y, k);
                if (out.At(x, y, k) != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " band " << k << ": " << out.At(x, y, k)
                                  << ", expected " << want;
            }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Gimp, TwoFiltersOfOneFileRunEachThroughItsOwnEntryPoint)
{
    const auto invert = [](unsigned v) { return 255 - v; };
    const auto darken = [](unsigned v) { return v / 2; };
    ExpectCase(*standIns_, "pair-invert");
    ExpectMapped("out-pair-invert.tif", Load(In("rgba8.png")), invert);
    ExpectCase(*standIns_, "pair-invert-gray");
    ExpectMapped("out-pair-invert-gray.tif", Load(In("graya8.png")), invert);
    ExpectCase(*standIns_, "pair-darken");
    ExpectMapped("out-pair-darken.tif", Load(In("rgb8.png")), darken);
}

TEST_F(Gimp, LayersTheImageTypesCannotRefuseAreRefusedAtTheRunWithTheKindsTaken)
{
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {{"pair-darken-gray", "Gray"}, {"pair-darken-16", "RGB 16-bit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCase(*standIns_, c.name);
        EXPECT_NE(standIns_->log.find(std::string("Matteforger: cannot filter this layer: it is ") + c.kind +
                                      ", and the plug-in's property list takes only RGB pictures"),
                  std::string::npos)
            << standIns_->log;
    }
}

TEST_F(Gimp, AnotherFiltersAboutWithoutADisplayNamesItAndItsFile)
{
    ExpectCase(*standIns_, "pair-about");
    const std::string trusted = FilterFolders().substr(0, FilterFolders().find(':'));
    EXPECT_NE(standIns_->log.find("Pair Darken\n" + trusted + "/twofilters.8bf\nStand-in Makers"), std::string::npos)
        << standIns_->log;
}

TEST_F(Gimp, GimprcNamesMoreFoldersAndOfTwoBuildsOfAFilterThe64BitOneIsOffered)
{
    const std::string trusted = FilterFolders().substr(0, FilterFolders().find(':'));
    EXPECT_NE(filter_->log.find(FolderBase() +
                                "/gimprc/testfilter32.8bf is not offered: it is the 32-bit build of "
                                "the filter \"Test Filter\", whose 64-bit build " +
                                trusted + "/testfilter.8bf is offered"),
              std::string::npos)
        << filter_->log;
    EXPECT_NE(filter_->log.find("the filter folder " + FolderBase() +
                                "/missing in gimprc's matteforger-filters is not used: "),
              std::string::npos)
        << filter_->log;
#if MF_GIMP_API == 3
    ASSERT_TRUE(pdb_->ran) << "GIMP did not finish: " << pdb_->log;
    const std::string registered = ReadAll(work + "/menus.txt"), kept = "plug-in-matteforger-8bf-testfilter\t";
#else
    const std::string registered = ReadAll(work + "/profile/pluginrc"),
                      kept = "(proc-def \"plug-in-matteforger-8bf-testfilter\"";
#endif
    EXPECT_NE(registered.find(kept), std::string::npos);
    EXPECT_EQ(registered.find("testfilter32"), std::string::npos) << "the 32-bit build was registered too";
}

TEST(GimpPrefix, ThePluginFindsItsPrefixInEitherLayout)
{
    const struct {
        const char* executable;
        const char* prefix;
    } cases[] = {
        {"/usr/lib/gimp/2.0/plug-ins/matteforger/matteforger", "/usr"},
        {"/opt/mf/lib/gimp/3.0/plug-ins/matteforger/matteforger", "/opt/mf"},
        {"/usr/lib/x86_64-linux-gnu/gimp/3.0/plug-ins/matteforger/matteforger", "/usr"},
        {"/home/u/build/lib/gimp/3.0/plug-ins/matteforger/matteforger", "/home/u/build"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gimpfront::PrefixOfPlugin(c.executable), std::filesystem::path(c.prefix)) << c.executable;
}

}  // namespace
