/*
 * Checks three text helpers: the parser that turns tag text into ordered name and value pairs, the
 * naming of the files a set of songs is rendered to, and the filter that picks what a set repeats
 * from one render's output. The tests feed literal input and compare whole results, so order and
 * count matter too.
 */
#include "host/songstart.h"
#include "host/info.h"
#include "host/renderset.h"
#include "psf/savestate.h"

#include <gtest/gtest.h>

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(Info, TagVariablesInOrderWithValuesOfSeveralLinesJoined) {
    const struct {
        const char *text;
        Vars vars;
    } cases[] = {
        {"", {}},
        {"title=A\ngame=B\n", {{"title", "A"}, {"game", "B"}}},
        {"  title  =  spaced out \r\n", {{"title", "spaced out"}}},
        {"comment=one\ncomment=two\ntitle=T\ncomment=three",
         {{"comment", "one\ntwo"}, {"title", "T"}, {"comment", "three"}}},
        {"no equals sign\n=nameless\nx=", {{"x", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
    };
    // Only neighbouring lines of one name join: the third comment line comes after title, so it
    // starts a pair of its own.
    for (const auto &c : cases)
        EXPECT_EQ(TagVariables(c.text), c.vars) << c.text;
}

TEST(RenderSetNames, StemAndExtensionAndASecondNameOfTheSameSong) {
    std::vector<std::string> songs = {"a/Song.miniusf", "b/Song.usf", "Song.usf", "x",
                                      ".hidden",        "dir/",       "t.1.usf"};
    // Names are counted across directories and extensions, so three songs give Song, Song-2 and
    // Song-3. Only the last extension goes (t.1.usf keeps t.1), a leading dot starts none, and a
    // path without a file name becomes song.
    std::vector<std::string> want = {"out/Song.flac",    "out/Song-2.flac", "out/Song-3.flac", "out/x.flac",
                                     "out/.hidden.flac", "out/song.flac",   "out/t.1.flac"};
    EXPECT_EQ(SetTargets("out", songs, "flac"), want);
}

TEST(RenderSetNames, TheRecompilerNoticeIsWhatASetShowsOfASuccessfulRender) {
    // A render that falls back to the interpreter says so; the set passes
    // that on (once), and nothing else a successful render printed.
    std::string notice = RecompilerFallbackNotice;
    EXPECT_EQ(SetNotices("Song Title: x\n" + notice + "\nSong Length: 00:05\n"), std::vector<std::string>{notice});
    EXPECT_EQ(SetNotices(notice), std::vector<std::string>{notice});
    EXPECT_TRUE(SetNotices("Song Title: x\nTLB ERROR\n").empty());
    EXPECT_TRUE(SetNotices("").empty());
}

} // namespace
