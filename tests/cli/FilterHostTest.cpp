// The command as a host of another filter: the filter's settings written,
// kept in a file and played back, its own words and what it lacked shown,
// no dialog unless asked, and pictures its property list does not take
// refused; a file of several filters, one picked by --filter. The dialog
// and the About box on a display: dialog-test.sh.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Runner.h"

using cli::Pixels;

namespace {

// Every colour sample of `path` is `level`; transparency stays as it went in.
void ExpectLevel(const std::string& path, unsigned level, const Pixels& in)
{
    const Pixels got = cli::Load(path);
    ASSERT_EQ(got.samples.size(), in.samples.size()) << path;
    for (std::size_t i = 0; i < got.samples.size(); ++i) {
        const bool alpha = i % in.bands == static_cast<std::size_t>(in.bands - 1);
        ASSERT_EQ(got.samples[i], alpha ? in.samples[i] : level) << path << " sample " << i;
    }
}

std::vector<std::string> Batch(const std::string& folder, int pictures, const Pixels& in)
{
    std::vector<std::string> args;
    for (int i = 0; i < pictures; ++i) {
        const std::string name = folder + "/in" + std::to_string(i) + ".png";
        cli::Save(in, name);
        args.push_back(name);
    }
    return args;
}

TEST(FilterHost, SettingsWrittenAreKeptAndPlayedBack)
{
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(4, 8);
    const std::vector<std::string> pictures = Batch(folder, 3, in);
    auto run = [&](const std::string& out, const std::string& mode, std::vector<std::string> more) {
        std::vector<std::string> args = {"--plugin", MF_TEST_PLUGIN64, "-j2", "-d", folder + "/" + out, "--"};
        args.insert(args.begin(), more.begin(), more.end());
        args.insert(args.end(), pictures.begin(), pictures.end());
        mkdir((folder + "/" + out).c_str(), 0700);
        return cli::Run(args, {{"MF_TEST_FILTER", mode}});
    };
    // The filter's choice (37) is written at its end and saved.
    cli::Outcome r = run("first", "levels:37", {"--save-settings", folder + "/f.mfs"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(cli::Exists(folder + "/f.mfs"));
    for (int i = 0; i < 3; ++i) ExpectLevel(folder + "/first/in" + std::to_string(i) + ".png", 37, in);
    // A filter that would choose 100 by itself gets 37 back, in every worker.
    r = run("played", "levels", {"--settings", folder + "/f.mfs"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (int i = 0; i < 3; ++i) ExpectLevel(folder + "/played/in" + std::to_string(i) + ".png", 37, in);
    // Without the file it does choose 100: the settings made the difference.
    r = run("plain", "levels", {});
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectLevel(folder + "/plain/in0.png", 100, in);
}

TEST(FilterHost, ASettingsFileIsRefusedForAnotherPluginOrWhenItIsNone)
{
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(4, 8);
    cli::Save(in, folder + "/in.png");
    cli::Outcome r = cli::Run({"--plugin", MF_TEST_PLUGIN64, "--save-settings", folder + "/f.mfs", folder + "/in.png",
                               "-o", folder + "/a.png"},
                              {{"MF_TEST_FILTER", "levels:37"}});
    ASSERT_EQ(r.code, 0) << r.err;
    const struct {
        const char* label;
        std::string plugin, settings, says;
    } cases[] = {
        {"the other build of the stand-in", MF_TEST_PLUGIN32, folder + "/f.mfs",
         "these settings were saved for plug-in testfilter.8bf ("},
        {"a picture given as settings", MF_TEST_PLUGIN64, folder + "/in.png", "not a settings file of matteforger's"},
        {"no such file", MF_TEST_PLUGIN64, folder + "/none.mfs", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        r = cli::Run({"--plugin", c.plugin, "--settings", c.settings, folder + "/in.png", "-o", folder + "/b.png"},
                     {{"MF_TEST_FILTER", "levels"}});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(cli::Has(r.err, "--settings ")) << r.err;
        EXPECT_TRUE(cli::Has(r.err, c.says)) << r.err;
        EXPECT_FALSE(cli::Exists(folder + "/b.png"));
    }
    // Truncated: the identity is there, the settings are not.
    const std::string whole = cli::ReadAll(folder + "/f.mfs");
    cli::WriteAll(folder + "/cut.mfs", whole.substr(0, whole.size() - 3));
    r = cli::Run(
        {"--plugin", MF_TEST_PLUGIN64, "--settings", folder + "/cut.mfs", folder + "/in.png", "-o", folder + "/b.png"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(cli::Has(r.err, "damaged or cut short")) << r.err;
}

TEST(FilterHost, TheFiltersOwnWordsAndWhatItLacked)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/in.png");
    const struct {
        const char* mode;
        const char* says;
    } cases[] = {
        {"report", "the plug-in says: The stand-in says no."},
        {"lack",
         "the plug-in needs suite \"Stand-in Wish Suite\" version 2, which this host does not give "
         "(error -30900"},
    };
    for (const auto& c : cases)
        for (const char* plugin : {MF_TEST_PLUGIN32, MF_TEST_PLUGIN64}) {
            SCOPED_TRACE(std::string(c.mode) + " " + plugin);
            const cli::Outcome r = cli::Run({"--plugin", plugin, folder + "/in.png", "-o", folder + "/out.png"},
                                            {{"MF_TEST_FILTER", c.mode}});
            EXPECT_EQ(r.code, 5) << r.err;
            EXPECT_TRUE(cli::Has(r.err, c.says)) << r.err;
            EXPECT_FALSE(cli::Has(r.err, "-30904")) << r.err;
            EXPECT_FALSE(cli::Exists(folder + "/out.png"));
        }
}

TEST(FilterHost, NoDialogUnlessAskedAndNoneWithoutADisplay)
{
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(4, 8);
    cli::Save(in, folder + "/in.png");
    // A filter that shows its dialog whenever the host lets it: not asked, none shown.
    const std::string count = folder + "/dialogs";
    cli::Outcome r = cli::Run({"--plugin", MF_TEST_PLUGIN64, folder + "/in.png", "-o", folder + "/out.png"},
                              {{"MF_TEST_FILTER", "levels,dialog"}, {"MF_TEST_FILTER_COUNT", count}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(cli::Exists(count));
    ExpectLevel(folder + "/out.png", 100, in);
    for (const char* option : {"--dialog", "--about"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args = {"--plugin", MF_TEST_PLUGIN64, option};
        if (std::string(option) == "--dialog") args.insert(args.end(), {folder + "/in.png", "-o", folder + "/d.png"});
        r = cli::Run(args, {{"DISPLAY", ""}, {"MF_TEST_FILTER", "levels,dialog"}});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(cli::Has(r.err, std::string(option) + " needs a display")) << r.err;
        EXPECT_TRUE(cli::Has(r.err, "DISPLAY is not set")) << r.err;
    }
    r = cli::Run({"--about", folder + "/in.png"}, {{"DISPLAY", ":99"}});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(cli::Has(r.err, "--about shows the plug-in's About box and filters nothing")) << r.err;
}

TEST(FilterHost, PicturesThePropertyListDoesNotTakeAreRefused)
{
    const std::string folder = cli::Folder();
    const struct {
        const char* label;
        Pixels picture;
        bool taken;
        const char* kind;
    } cases[] = {
        {"8-bit RGB with transparency", cli::Ramp(4, 8), true, ""},
        {"8-bit gray", cli::Ramp(2, 8), false, "it is Gray,"},
        {"16-bit RGB", cli::Ramp(4, 16), false, "it is RGB 16-bit,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cli::Save(c.picture, folder + "/in.png");
        const cli::Outcome r = cli::Run({"--plugin", MF_RGBONLY64, folder + "/in.png", "-o", folder + "/out.png"},
                                        {{"MF_TEST_FILTER", "invert"}});
        if (c.taken) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(cli::Exists(folder + "/out.png"));
        } else {
            EXPECT_EQ(r.code, 4) << r.err;
            EXPECT_TRUE(cli::Has(r.err, c.kind)) << r.err;
            EXPECT_TRUE(cli::Has(r.err, "the plug-in's property list takes only RGB pictures")) << r.err;
            EXPECT_FALSE(cli::Exists(folder + "/out.png"));
        }
        std::remove((folder + "/out.png").c_str());
    }
    // The same pictures through the stand-in that takes every kind.
    cli::Save(cli::Ramp(2, 16), folder + "/in.png");
    const cli::Outcome r = cli::Run({"--plugin", MF_TEST_PLUGIN64, folder + "/in.png", "-o", folder + "/out.png"});
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(FilterHost, OneOfSeveralFiltersInAFileIsPickedByName)
{
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(4, 8);
    cli::Save(in, folder + "/in.png");
    const std::string out = folder + "/out.png";
    for (const char* plugin : {MF_TWO_FILTERS32, MF_TWO_FILTERS64}) {
        SCOPED_TRACE(plugin);
        // Each through its own entry point (the file has no PluginMain).
        const struct {
            const char* filter;
            unsigned (*map)(unsigned);
        } filters[] = {{"Pair Invert", [](unsigned v) { return 255 - v; }},
                       {"Pair Darken", [](unsigned v) { return v / 2; }}};
        for (const auto& f : filters) {
            // An output name of its own: the image library keeps what it loaded by name.
            const std::string mapped =
                folder + "/" + (plugin == std::string(MF_TWO_FILTERS32) ? "32 " : "64 ") + f.filter + ".png";
            const cli::Outcome r =
                cli::Run({"--plugin", plugin, "--filter", f.filter, folder + "/in.png", "-o", mapped});
            ASSERT_EQ(r.code, 0) << r.err;
            const Pixels got = cli::Load(mapped);
            ASSERT_EQ(got.samples.size(), in.samples.size());
            for (std::size_t i = 0; i < got.samples.size(); ++i) {
                const bool alpha = i % in.bands == static_cast<std::size_t>(in.bands - 1);
                ASSERT_EQ(got.samples[i], alpha ? in.samples[i] : f.map(in.samples[i])) << f.filter << " sample " << i;
            }
        }
        // The chosen filter's own property list counts: Darken takes RGB only.
        cli::Save(cli::Ramp(2, 8), folder + "/gray.png");
        cli::Outcome r = cli::Run({"--plugin", plugin, "--filter", "Pair Darken", folder + "/gray.png", "-o", out});
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_TRUE(cli::Has(r.err, "it is Gray, and the plug-in's property list takes only RGB pictures")) << r.err;
        r = cli::Run({"--plugin", plugin, "--filter", "Pair Invert", folder + "/gray.png", "-o", out});
        EXPECT_EQ(r.code, 0) << r.err;
        std::remove(out.c_str());
        // Without --filter, or with a name the file does not hold, nothing
        // runs and the names are given.
        r = cli::Run({"--plugin", plugin, folder + "/in.png", "-o", out});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(cli::Has(r.err, "holds 2 filters (\"Pair Invert\", \"Pair Darken\"): pick one with --filter NAME"))
            << r.err;
        r = cli::Run({"--plugin", plugin, "--filter", "Pair", folder + "/in.png", "-o", out});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(cli::Has(r.err, "--filter Pair: plug-in")) << r.err;
        EXPECT_TRUE(cli::Has(r.err, "holds the filters \"Pair Invert\", \"Pair Darken\"")) << r.err;
        EXPECT_FALSE(cli::Exists(out));
    }
    // Settings belong to one filter of the file: a file saved for one is
    // refused for the other (the format written here as --save-settings
    // writes it: magic, version, name, size, the settings).
    auto settingsFor = [&](const std::string& name) {
        std::string bytes = "MFSETTNG";
        auto put = [&bytes](std::uint64_t v, int n) {
            for (int i = 0; i < n; ++i) bytes += static_cast<char>(v >> (8 * i));
        };
        put(1, 4);
        put(name.size(), 4);
        bytes += name;
        put(cli::ReadAll(MF_TWO_FILTERS64).size(), 8);
        put(0, 4);
        cli::WriteAll(folder + "/pair.mfs", bytes);
    };
    settingsFor("twofilters.8bf: Pair Invert");
    for (const char* filter : {"Pair Invert", "Pair Darken"}) {
        SCOPED_TRACE(filter);
        const cli::Outcome r = cli::Run({"--plugin", MF_TWO_FILTERS64, "--filter", filter, "--settings",
                                         folder + "/pair.mfs", folder + "/in.png", "-o", out});
        if (std::string(filter) == "Pair Invert") {
            EXPECT_EQ(r.code, 0) << r.err;
        } else {
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_TRUE(cli::Has(r.err, "saved for plug-in twofilters.8bf: Pair Invert (")) << r.err;
            EXPECT_TRUE(cli::Has(r.err, "not for twofilters.8bf: Pair Darken (")) << r.err;
        }
    }
    // A file of one filter takes its own name, and no other.
    cli::Outcome r = cli::Run({"--plugin", MF_TEST_PLUGIN64, "--filter", "Test Filter", folder + "/in.png", "-o", out});
    EXPECT_EQ(r.code, 0) << r.err;
    r = cli::Run({"--plugin", MF_TEST_PLUGIN64, "--filter", "Pair Invert", folder + "/in.png", "-o", out});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(cli::Has(r.err, "holds only the filter \"Test Filter\"")) << r.err;
}

}  // namespace
