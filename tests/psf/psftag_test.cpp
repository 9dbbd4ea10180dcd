/*
 * Checks the PSF tag functions at two levels: tables of text for the raw variable getter and
 * setter, then whole tag blocks that are read from a file, edited and written back. The raw
 * functions are told the size of their buffer, while the block functions are not and work on
 * PSFTAG_BLOCK_SIZE bytes, so the blocks here are allocated with that length. File tests build
 * their input with the psftest helpers in a temporary directory.
 */
#include "psf/psftag.h"

#include "psf_builder.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One lookup. size is the capacity of the output, terminator included: 5 leaves room for four
// characters of abcdefgh, and 1 gives an empty string that still counts as found.
struct GetCase {
    const char *text;
    const char *name;
    int size;
    int result;
    const char *value;
};

// Adjacent lines with the same name are joined with newlines, and an empty one keeps its place, so
// a, nothing, b reads as a, two newlines, b. Another name in between ends the run, and only the
// first a is returned. A name without an equals sign is no match and the search goes on.
TEST(PsfTag, GetVar) {
    const GetCase cases[] = {
        {"Title=Song", "title", 256, 0, "Song"},
        {"TITLE = Song", "title", 256, 0, "Song"},
        {"titles=Song", "title", 256, -1, ""},
        {"  length=3:00  \r\n", "length", 256, 0, "3:00"},
        {"comment=a\nComment=b\ncomment=c\n", "comment", 256, 0, "a\nb\nc"},
        {"comment=a\nartist=x\ncomment=c\n", "comment", 256, 0, "a"},
        {"comment=a=b", "comment", 256, 0, "a=b"},
        {"length\nlength=2:00", "length", 256, 0, "2:00"},
        {"length x\nlength=2:00", "length", 256, 0, "2:00"},
        {"game=x", "title", 256, -1, ""},
        {"v=abcdefgh", "v", 5, 0, "abcd"},
        {"v=abcdefgh", "v", 1, 0, ""},
        {"c=a\nc=\nc=b", "c", 256, 0, "a\n\nb"},
        {"c=a\nc=", "c", 256, 0, "a\n"},
        {"v=", "v", 256, 0, ""},
        {"\n\n  \tv=  x  y \t\n", "v", 256, 0, "x  y"},
        {"=empty name", "", 256, 0, "empty name"},
        {"a=1\n\n\n  b=2", "b", 256, 0, "2"},
        {"v=\xe9t\xe9", "V", 256, 0, "\xe9t\xe9"}, // bytes >= 0x80 are not blanks
        {"\xc9=1", "\xe9", 256, -1, ""},           // only A-Z fold
        {"", "v", 256, -1, ""},
        {"v", "v", 256, -1, ""},
        {"v  ", "v", 256, -1, ""},
    };
    for (const GetCase &c : cases) {
        char out[256] = "junk";
        EXPECT_EQ(psftag_raw_getvar(c.text, c.name, out, c.size), c.result) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
    }
}

// A size of 0 leaves no room even for the terminator, so nothing may be written. With room, a null
// text fails but still empties the output.
TEST(PsfTag, GetVarWithoutRoomLeavesOutputAlone) {
    char out[4] = "abc";
    EXPECT_EQ(psftag_raw_getvar("v=1", "v", out, 0), -1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(psftag_raw_getvar(nullptr, "v", out, 4), -1);
    EXPECT_STREQ(out, "");
}

TEST(PsfTag, SetVarWithMissingArguments) {
    char buf[16] = "a=1\n";
    EXPECT_EQ(psftag_raw_setvar(nullptr, 16, "a", "2"), 0);
    EXPECT_EQ(psftag_raw_setvar(buf, 16, nullptr, "2"), 0);
    EXPECT_STREQ(buf, "a=1\n");
    psftag_raw_setvar(buf, 16, "a", nullptr); // no value: removed
    EXPECT_STREQ(buf, "");
}

struct SetCase {
    const char *before;
    const char *name;
    const char *value;
    const char *after;
};

// A name that exists is replaced where it stands, while a new one goes to the end after trailing
// blanks are trimmed. A value with a newline becomes one line per part, so x plus a newline gives
// C=x and an empty C=. A blank value removes the name.
TEST(PsfTag, SetVar) {
    const SetCase cases[] = {
        {"", "title", "Song", "title=Song\n"},
        {"  \n ", "title", "Song", "title=Song\n"},
        {"game=G  \n\n", "title", "Song", "game=G\ntitle=Song\n"},
        {"title=Old\ngame=G\n", "title", "New", "title=New\ngame=G\n"},
        {"c=a\nc=b\n\n  game=G\n", "c", "", "game=G\n"},
        {"c=a\nc=b\ngame=G\n", "c", " \t ", "game=G\n"},
        {"game=G\n", "c", "x\ny", "game=G\nc=x\nc=y\n"},
        {"c=1\ngame=G", "C", "x\n", "C=x\nC=\ngame=G"},
        {"game=G", "c", "", "game=G\n"}, // removing an absent name still tidies the end
    };
    for (const SetCase &c : cases) {
        std::vector<char> buf(256, 0);
        std::snprintf(buf.data(), buf.size(), "%s", c.before);
        int end = psftag_raw_setvar(buf.data(), 256, c.name, c.value);
        EXPECT_STREQ(buf.data(), c.after) << c.before << " <- " << c.name;
        EXPECT_LE(end, static_cast<int>(std::strlen(buf.data())));
    }
}

TEST(PsfTag, SetVarStaysInsideItsBuffer) {
    // 16 bytes of room: the new text is cut, never written past the buffer.
    char buf[16 + 8];
    // The 8 bytes after the 16 passed as room are a guard: a changed Z shows a write past the
    // bound.
    std::memset(buf, 'Z', sizeof buf);
    std::strcpy(buf, "a=1\n");
    psftag_raw_setvar(buf, 16, "title", "a long value that does not fit");
    EXPECT_LE(std::strlen(buf), 15u);
    for (size_t i = 16; i < sizeof buf; i++)
        EXPECT_EQ(buf[i], 'Z');
    EXPECT_EQ(std::string(buf).rfind("a=1\ntitle=", 0), 0u);

    // Replacing with a longer value moves the tail, which is cut at the bound.
    std::memset(buf, 'Z', sizeof buf);
    std::strcpy(buf, "t=1\nrest=abc");
    psftag_raw_setvar(buf, 16, "t", "0123456789");
    // The new line takes 13 characters, which leaves 2 for the tail and 1 for the terminator.
    EXPECT_STREQ(buf, "t=0123456789\nre");
    EXPECT_EQ(buf[16], 'Z');
}

TEST(PsfTag, RawCopies) {
    std::vector<char> block(PSFTAG_BLOCK_SIZE, 'x');
    psftag_setraw(block.data(), "a=1\n");
    EXPECT_STREQ(block.data(), "a=1\n");
    // The block was filled with x, so a zero in its last byte shows that setraw writes beyond the
    // text itself.
    EXPECT_EQ(block[PSFTAG_BLOCK_SIZE - 1], 0);
    char out[3] = "zz";
    psftag_getraw(block.data(), out, 3);
    EXPECT_STREQ(out, "a=");
    psftag_setvar(block.data(), "b", "2");
    char v[8];
    EXPECT_EQ(psftag_getvar(block.data(), "b", v, 8), 0);
    EXPECT_STREQ(v, "2");
}

TEST(PsfTag, ReadFromFile) {
    psftest::TempDir dir;
    std::vector<char> block(PSFTAG_BLOCK_SIZE);
    std::string reserved = "RRRRRRRR";

    EXPECT_EQ(psftag_readfromfile(block.data(), dir.Write("t.usf", psftest::Psf(reserved, "a=1\n")).c_str()),
              0);
    EXPECT_STREQ(block.data(), "a=1\n");

    std::string big(60000, 'x');
    EXPECT_EQ(psftag_readfromfile(block.data(), dir.Write("big.usf", psftest::Psf("", big.c_str())).c_str()),
              0);
    EXPECT_EQ(std::strlen(block.data()), 50000u);

    // A file without a tag area fails, and so do a wrong signature, a file that ends after its
    // signature and a missing path.
    EXPECT_EQ(psftag_readfromfile(block.data(), dir.Write("n.usf", psftest::Psf(reserved, nullptr)).c_str()),
              -1);
    EXPECT_EQ(psftag_readfromfile(block.data(),
                                  dir.Write("p.usf", "PSX" + psftest::Psf("", "a=1").substr(3)).c_str()),
              -1);
    EXPECT_EQ(psftag_readfromfile(block.data(), dir.Write("s.usf", "PSF\x21").c_str()), -1);
    EXPECT_EQ(psftag_readfromfile(block.data(), (dir.path + "/missing").c_str()), -1);
    // Sizes that point far past the end of the file.
    std::string huge = "PSF\x21\xff\xff\xff\xff\xff\xff\xff\xff" + std::string(4, '\0');
    EXPECT_EQ(psftag_readfromfile(block.data(), dir.Write("h.usf", huge).c_str()), -1);
}

TEST(PsfTag, WriteToFileCutsOldTagBytes) {
    psftest::TempDir dir;
    std::string path = dir.Write("t.usf", psftest::Psf("RRRR", "title=A rather long old title\ngame=G\n"));
    std::vector<char> block(PSFTAG_BLOCK_SIZE);
    ASSERT_EQ(psftag_readfromfile(block.data(), path.c_str()), 0);
    psftag_setvar(block.data(), "title", "B");
    ASSERT_EQ(psftag_writetofile(block.data(), path.c_str()), 0);
    // Comparing the whole file shows that the shorter tag leaves no old bytes behind and the
    // reserved area is kept.
    EXPECT_EQ(dir.Read("t.usf"), psftest::Psf("RRRR", "title=B\ngame=G\n"));

    EXPECT_EQ(psftag_writetofile(block.data(), (dir.path + "/missing").c_str()), -1);
    std::string notpsf = dir.Write("x.bin", "hello world, not a psf");
    EXPECT_EQ(psftag_writetofile(block.data(), notpsf.c_str()), -1);
    EXPECT_EQ(dir.Read("x.bin"), "hello world, not a psf");
}

} // namespace
