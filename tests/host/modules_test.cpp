/*
 * Pins the fields of the input and output module records and the exact text their functions print,
 * then the two console helpers that clean and cut text. Calls go through the function pointers in
 * mod, with stdout captured around them and compared as a whole. OptQuiet is global state that
 * decides whether the traces appear, so the test that raises it also puts it back.
 */
#include "base/console.h"
#include "host/modules.h"
#include "host/options.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

TEST(Modules, RecordValues) {
    EXPECT_EQ(mod.version, 0x100);
    EXPECT_STREQ(mod.description, "Vellin " VELLIN_VERSION " (x86)");
    EXPECT_EQ(mod.mainwindow, nullptr);
    EXPECT_EQ(mod.instance, nullptr);
    EXPECT_EQ(mod.seekable, 1);
    EXPECT_EQ(mod.usesoutput, 1);
    EXPECT_EQ(mod.outmod, &myout);
    EXPECT_EQ(winampGetInModule2(), &mod);
    EXPECT_EQ(myout.version, 0x10);
    EXPECT_STREQ(myout.description, "my out mod 0.7");
    EXPECT_EQ(myout.id, 1048568);
    // Pairs of extension and description, ended by an empty text.
    const char *expect[] = {"usf", "Nintendo Ultra 64 Sound Format (*.usf)", "miniusf",
                            "Mini-USF (*.miniusf)"};
    const char *p = mod.extensions;
    for (const char *e : expect) {
        EXPECT_STREQ(p, e);
        // The texts lie back to back, each with its own terminating zero, so the length plus one
        // leads to the next. After the last pair this lands on the empty text that ends the list.
        p += std::strlen(p) + 1;
    }
    EXPECT_STREQ(p, "");
    EXPECT_EQ(mod.dspisactive(), 0);
    EXPECT_EQ(mod.isourfile("x.usf"), 0);
}

TEST(Modules, StubsPrintTheirSignature) {
    char eq[10] = {};
    int a, b;
    // One capture spans the printing and the silent stubs, so the comparison fixes the order of
    // the lines and also shows that the later calls add nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mod.sagetmode(), 0);
    mod.saadd(nullptr, 0, 0);
    EXPECT_EQ(mod.vsagetmode(&a, &b), 0);
    mod.vsaadd(nullptr, 0);
    EXPECT_EQ(mod.dspdosamples(nullptr, 0, 16, 2, 44100), 0);
    mod.eqset(0, eq, 0);
    // The silent ones print nothing.
    mod.init();
    mod.quit();
    mod.savsainit(0, 44100);
    mod.savsadeinit();
    mod.saaddpcmdata(nullptr, 2, 16, 0);
    mod.vsaaddpcmdata(nullptr, 2, 16, 0);
    mod.vsasetinfo(44100, 2);
    mod.setinfo(16, 44, 2, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "int sagetmode()\n"
                                                      "void saadd(void *, int, int)\n"
                                                      "int vsagetmode(int *, int *)\n"
                                                      "void vsaadd(void *, int)\n"
                                                      "int dstdosamples(short int *, int, int, int, int)\n"
                                                      "void eq_set(int, char *, int)\n");

    // The traces vanish both through a stub in the record and through a direct call of StubTrace.
    OptQuiet = 1;
    testing::internal::CaptureStdout();
    mod.sagetmode();
    StubTrace("void anything()");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    OptQuiet = 0;
}

TEST(Console, PrintableShowsControlCharactersAsQuestionMarks) {
    const struct {
        const char *text, *shown;
        bool keepLines;
    } cases[] = {
        {"a\x1b[2Jb\tc\nd\x7f", "a?[2Jb\tc\nd?", true}, // C0 but tab and line feed, DEL
        {"b\tc\nd", "b?c?d", false},
        {"a\xC2\x9B" "2J\xC2\x85", "a?2J?", false},       // C1 as UTF-8
        {"a\x9B" "2J", "a?2J", false},                     // C1 as a lone byte
        {"\xC8\x9B\xC3\xA9\xE3\x83\x86 caf\xE9", "\xC8\x9B\xC3\xA9\xE3\x83\x86 caf\xE9", false}, // 0x9B in characters
    };
    // A C1 code written as two UTF-8 bytes shows as one question mark, while the same byte 0x9B
    // inside a longer character, as in C8 9B, must pass unchanged.
    for (const auto &c : cases)
        EXPECT_EQ(Printable(c.text, c.keepLines), c.shown) << c.text;
}

TEST(Console, DisplayErrorCutsAt399) {
    testing::internal::CaptureStdout();
    DisplayError("Not a USF file\n%s", "/x/y.usf");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not a USF file\n/x/y.usf\n");
    std::string longtext(500, 'e');
    testing::internal::CaptureStdout();
    int n = DisplayError("%s", longtext.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(399, 'e') + "\n");
    // The returned count takes in the line feed added after the cut text: 399 + 1 = 400.
    EXPECT_EQ(n, 400);
}

} // namespace
