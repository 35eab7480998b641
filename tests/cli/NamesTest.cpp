// Names that users of a shared folder choose: a file named like an option
// in a glob, and names with control characters on their way to the terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "Runner.h"

namespace {

// A folder as another user may leave it: an empty file whose name is an
// option, a plug-in named like a picture, and one real picture.
struct PlantedFolder {
    std::string folder = cli::Folder(), out = folder + "/masks";
    PlantedFolder()
    {
        EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
        cli::WriteAll(folder + "/--plugin=evil.png", "");
        cli::WriteAll(folder + "/evil.png", cli::ReadAll(MF_TEST_PLUGIN64));
        cli::Save(cli::Ramp(4, 8), folder + "/good.png");
    }
    // What `*.png` gives a shell in that folder.
    std::vector<std::string> Glob() const { return {"--plugin=evil.png", "evil.png", "good.png"}; }
};

TEST(Names, AGlobbedOptionCannotPickThePlugin)
{
    const PlantedFolder planted;
    // The test plug-in, if it ran, would crash its worker on every picture.
    const std::map<std::string, std::string> env = {{"MF_TEST_FILTER", "fault:32"}};

    std::vector<std::string> args = planted.Glob();
    args.insert(args.end(), {"--out-dir", "masks"});
    const cli::Outcome bare = cli::Run(args, env, "", planted.folder);
    EXPECT_EQ(bare.code, 2) << bare.err;
    EXPECT_TRUE(cli::Has(bare.err, "--plugin evil.png: a filter plug-in is a file named *.8bf")) << bare.err;
    EXPECT_TRUE(cli::Has(bare.err, "put -- before the pictures")) << bare.err;
    EXPECT_TRUE(cli::List(planted.out).empty());

    // As the help shows it: the options first, then -- and the glob.
    args = {"--out-dir", "masks", "--"};
    for (const std::string& name : planted.Glob()) args.push_back(name);
    const cli::Outcome ended = cli::Run(args, env, "", planted.folder);
    EXPECT_EQ(ended.code, 4) << ended.err;  // the two that are not pictures
    EXPECT_EQ(cli::List(planted.out), std::vector<std::string>{"good.png"});
    EXPECT_TRUE(cli::Has(ended.err, "cannot read --plugin=evil.png")) << ended.err;
    EXPECT_TRUE(cli::Has(ended.err, "cannot read evil.png")) << ended.err;
    EXPECT_TRUE(cli::Has(ended.err, "1 of 3 pictures written, 2 failed")) << ended.err;
    EXPECT_FALSE(cli::Has(ended.err, ", plug-in ")) << ended.err;  // the default one
}

TEST(Names, AnotherPluginIsNamedInTheSummary)
{
    // `*` matches a planted --plugin=x.8bf too: it then runs, but the
    // summary says which plug-in did.
    const PlantedFolder planted;
    cli::WriteAll(planted.folder + "/--plugin=evil.8bf", "");
    cli::WriteAll(planted.folder + "/evil.8bf", cli::ReadAll(MF_TEST_PLUGIN64));
    const cli::Outcome run =
        cli::Run({"--plugin=evil.8bf", "good.png", "--out-dir", "masks", "-v"}, {}, "", planted.folder);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "1 of 1 pictures written, 0 failed")) << run.err;
    EXPECT_TRUE(cli::Has(run.err, ", plug-in evil.8bf\n")) << run.err;
}

// Raw escape sequences or newlines nowhere in what the command prints.
void ExpectNoControls(const std::string& text)
{
    for (const char c : text) {
        const bool control = c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
        EXPECT_FALSE(control) << text;
    }
}

TEST(Names, ControlCharactersReachTheTerminalEscaped)
{
    const std::string folder = cli::Folder(), out = folder + "/masks";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::string title = "\x1b]0;owned\a", forged = "x\nmatteforger: 9 of 9 pictures written";
    cli::WriteAll(folder + "/" + title + ".png", "no picture here");
    cli::Save(cli::Ramp(4, 8), folder + "/" + forged + ".png");
    const cli::Outcome run =
        cli::Run({"--out-dir", "masks", "--no-progress", "-v", "--", title + ".png", forged + ".png"}, {}, "", folder);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "cannot read $'\\033']0;owned$'\\a'.png: ")) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "x$'\\n'matteforger: 9 of 9 pictures written.png -> masks/x$'\\n'matteforger"))
        << run.err;
    EXPECT_TRUE(cli::Has(run.err, "1 of 2 pictures written, 1 failed")) << run.err;
    EXPECT_EQ(run.out, "");
    ExpectNoControls(run.err);

    // A plug-in's name with controls is refused before it is printed anywhere.
    const cli::Outcome plugin =
        cli::Run({"--plugin", "a\x1b[2Jb.8bf", "-o", "out.png", "--", forged + ".png"}, {}, "", folder);
    EXPECT_EQ(plugin.code, 2) << plugin.err;
    EXPECT_TRUE(cli::Has(plugin.err, "--plugin 'a'$'\\033''[2Jb.8bf': the name holds control characters")) << plugin.err;
    ExpectNoControls(plugin.err);
}

}  // namespace
