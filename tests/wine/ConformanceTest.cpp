// The host kit as a conforming host, judged by a filter: conformance.8bf
// asks every request shape and checks inside itself what it was handed (a
// failure is its result, 1000 + the round, with the reason on standard
// error); its point and neighbourhood modes are compared with what their
// arithmetic gives. And the loader's search order: a library planted in the
// working folder never loads.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "hostkit/HostKit.h"
#include "hostkit/PluginWin32.h"

using namespace host;

namespace {

const std::string folder = MF_HOST_PLUGINS;

struct Kind {
    const char* label;
    int planes, bps;
    int16 mode;
};
const Kind kinds[] = {
    {"gray 8", 1, 1, plugInModeGrayScale}, {"gray and alpha 8", 2, 1, plugInModeGrayScale},
    {"RGB 8", 3, 1, plugInModeRGBColor},   {"RGBA 8", 4, 1, plugInModeRGBColor},
    {"gray 16", 1, 2, plugInModeGray16},   {"gray and alpha 16", 2, 2, plugInModeGray16},
    {"RGB 16", 3, 2, plugInModeRGB48},     {"RGBA 16", 4, 2, plugInModeRGB48},
};

hostkit::Image Noisy(int w, int h, const Kind& k, unsigned seed)
{
    hostkit::Image image(w, h, k.planes, k.bps);
    const unsigned max = k.bps == 2 ? 32768 : 255;
    std::uint32_t state = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < k.planes; ++p) {
                state = state * 1664525u + 1013904223u;
                image.SetSample(x, y, p, (state >> 8) % (max + 1));
            }
    return image;
}

void Mode(const char* mode) { _putenv_s("MF_CONFORMANCE", mode); }

class Conformance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plugin = new hostkit::Plugin;
        std::string error;
        ASSERT_TRUE(plugin->Load(folder + "/conformance.8bf", "PluginMain", &error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete plugin;
        plugin = nullptr;
        _putenv_s("MF_CONFORMANCE", "");
    }
    static hostkit::Plugin* plugin;
};
hostkit::Plugin* Conformance::plugin = nullptr;

// The filter's own checks, then every sample inverted tile by tile.
TEST_F(Conformance, EveryRequestShapeAsTheFilterExpects)
{
    Mode("check");
    enum class Where { image, viewApart };
    struct Variant {
        const char* label;
        Where where;
        bool alternate, selection;
    } variants[] = {
        {"copied picture", Where::image, false, false},
        {"pixels where they lie", Where::viewApart, false, false},
        {"alternate layouts", Where::image, true, false},
        {"with a selection", Where::viewApart, false, true},
    };
    for (const Kind& k : kinds) {
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::string(k.label) + ", " + v.label);
            const int w = 23, h = 17;
            hostkit::Image picture = Noisy(w, h, k, 7), original = picture, out = picture;
            std::vector<std::uint8_t> selection(static_cast<std::size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) selection[y * w + x] = (x + 2 * y) % 3 == 0 ? 255 : 0;
            hostkit::HostOptions options;
            options.imageMode = k.mode;
            options.parentWindow = hostkit::OwnerWindow();  // none without a display (OwnerWindowTest has one)
            options.alternateLayouts = v.alternate;
            options.callParameters = false;
            if (v.selection) options.selection = selection.data();
            hostkit::Session session(plugin->Entry());
            if (v.where == Where::image) {
                session.Prepare(&picture, options);
            } else {
                session.Prepare(hostkit::PixelView{w, h, k.planes, k.bps, picture.samples.data(), out.samples.data()},
                                options);
            }
            ASSERT_EQ(session.Run(), noErr)
                << "a round number above 1000 names the shape that failed (stderr says why)";
            EXPECT_GT(session.ContinueCalls(), 16) << "more rounds than the old cap";
            const hostkit::Image& result = v.where == Where::image ? picture : out;
            if (v.where == Where::viewApart) {
                EXPECT_EQ(picture.samples, original.samples) << "the input untouched";
            }
            const unsigned max = k.bps == 2 ? 32768 : 255;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int p = 0; p < k.planes; ++p)
                        ASSERT_EQ(result.Sample(x, y, p), max - original.Sample(x, y, p)) << x << "," << y << " " << p;
        }
    }
}

// The colour planes inverted, one plane and one tile at a time through the
// filter's own advanceState calls; the transparency plane left alone.
TEST_F(Conformance, PointFilterPlaneByPlane)
{
    Mode("point");
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.label);
        const int w = 37, h = 29;
        hostkit::Image picture = Noisy(w, h, k, 11);
        const hostkit::Image original = picture;
        hostkit::HostOptions options;
        options.imageMode = k.mode;
        options.callParameters = false;
        options.filterRect = {3, 2, 27, 35};
        hostkit::Session session(plugin->Entry());
        session.Prepare(&picture, options);
        ASSERT_EQ(session.Run(), noErr);
        const unsigned max = k.bps == 2 ? 32768 : 255;
        const int colours = k.planes == 2 || k.planes == 4 ? k.planes - 1 : k.planes;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int p = 0; p < k.planes; ++p) {
                    const bool inside = y >= 3 && y < 27 && x >= 2 && x < 35 && p < colours;
                    const unsigned v = original.Sample(x, y, p);
                    ASSERT_EQ(picture.Sample(x, y, p), inside ? max - v : v) << x << "," << y << " " << p;
                }
    }
}

// A 3 x 3 mean in 8 x 8 tiles whose input reaches past them: the picture's
// edge replicated, each tile's input the original, not the tiles before.
TEST_F(Conformance, NeighbourhoodFilterInTiles)
{
    Mode("blur");
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.label);
        const int w = 29, h = 19;
        hostkit::Image picture = Noisy(w, h, k, 5);
        const hostkit::Image original = picture;
        hostkit::HostOptions options;
        options.imageMode = k.mode;
        options.callParameters = false;
        hostkit::Session session(plugin->Entry());
        session.Prepare(&picture, options);
        ASSERT_EQ(session.Run(), noErr);
        EXPECT_EQ(session.ContinueCalls(), 4 * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int p = 0; p < k.planes; ++p) {
                    unsigned sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += original.Sample(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1), p);
                    ASSERT_EQ(picture.Sample(x, y, p), (sum + 4) / 9) << x << "," << y << " " << p;
                }
    }
}

// ---- The loader's search order ----------------------------------------------

std::string TempFolder(const char* name)
{
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    const std::string path = std::string(base) + name + "-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

TEST(DllSearch, APlantedLibraryInTheWorkingFolderNeverLoads)
{
    const std::string pluginFolder = TempFolder("mf-plugin"), working = TempFolder("mf-working");
    const std::string importer = pluginFolder + "\\importer.8bf";
    ASSERT_TRUE(CopyFileA((folder + "/importer.8bf").c_str(), importer.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((folder + "/mfplanted.dll").c_str(), (working + "\\mfplanted.dll").c_str(), FALSE));
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(working.c_str()));
    {
        // First the ordinary search, before the host kit sets the process's:
        // the plant is within its reach, so the test below shows something.
        HMODULE plain = LoadLibraryA(importer.c_str());
        EXPECT_NE(plain, nullptr) << "the ordinary search does not reach the working folder here";
        if (plain) FreeLibrary(plain);
        ASSERT_EQ(GetModuleHandleA("mfplanted.dll"), nullptr);
    }
    {
        hostkit::Plugin plugin;
        std::string error;
        EXPECT_FALSE(plugin.Load(importer, "PluginMain", &error)) << "loaded with the working folder's library";
        EXPECT_EQ(plugin.Problem(), hostkit::LoadProblem::notModule);
        EXPECT_EQ(GetModuleHandleA("mfplanted.dll"), nullptr);
        // Later loads of the process do not look there either.
        EXPECT_EQ(LoadLibraryA("mfplanted.dll"), nullptr);
    }
    {
        // Beside the plug-in it loads.
        ASSERT_TRUE(CopyFileA((folder + "/mfplanted.dll").c_str(), (pluginFolder + "\\mfplanted.dll").c_str(), FALSE));
        hostkit::Plugin plugin;
        std::string error;
        ASSERT_TRUE(plugin.Load(importer, "PluginMain", &error)) << error;
        int16 result = -1;
        intptr data = 0;
        plugin.Entry()(filterSelectorAbout, nullptr, &data, &result);
        EXPECT_EQ(result, noErr);
    }
    SetCurrentDirectoryA(before);
    for (const std::string& f : {importer, pluginFolder + "\\mfplanted.dll", working + "\\mfplanted.dll"})
        DeleteFileA(f.c_str());
    RemoveDirectoryA(pluginFolder.c_str());
    RemoveDirectoryA(working.c_str());
}

}  // namespace
