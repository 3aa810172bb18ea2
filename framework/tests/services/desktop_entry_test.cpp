/*
 * Checks how text is written into desktop entries and read back. An Exec value passes two layers:
 * quote_exec_argument protects one argument, then exec_line joins the arguments and escapes the
 * result as a string value. entry_value undoes the string escaping when it reads a key.
 */
#include <gtest/gtest.h>

#include "halvorin/framework/desktop_entry.hpp"

namespace halvorin::framework {
namespace {

TEST(DesktopEntry, ExecArgumentsAreQuotedOnlyWhenNeeded) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A percent sign is doubled but needs no quotes, because it starts a field code and is not a
    // shell character. An empty argument needs quotes or it would vanish from the line.
    for (const auto& c : std::vector<Case>{
             {"/usr/bin/halvorin", "/usr/bin/halvorin"},
             {"--background", "--background"},
             {"/home/a b/halvorin", "\"/home/a b/halvorin\""},
             {"say \"hi\"", "\"say \\\"hi\\\"\""},
             {"$HOME", "\"\\$HOME\""},
             {"a`b`", "\"a\\`b\\`\""},
             {"back\\slash", "\"back\\\\slash\""},
             {"100%", "100%%"},
             {"it's", "\"it's\""},
             {"", "\"\""},
             {"a;rm -rf ~", "\"a;rm -rf ~\""},
         }) {
        EXPECT_EQ(quote_exec_argument(c.in), c.out) << c.in;
    }
}

TEST(DesktopEntry, ExecLineEscapesTheQuotedTextAgainAsAStringValue) {
    // The quoting doubles the backslash, the string escaping doubles both again.
    EXPECT_EQ(exec_line("/opt/x\\y/halvorin", {"--background"}), "\"/opt/x\\\\\\\\y/halvorin\" --background");
    // The third parameter is appended as it is; quoting it as an argument would double the percent
    // sign and lose the field code.
    EXPECT_EQ(exec_line("/opt/h", {}, "%u"), "/opt/h %u");
    EXPECT_EQ(exec_line("/opt/new\nline", {}), "\"/opt/new\\nline\"");
    // GLib looks for the program before it reads "%%" as "%": /bin/sh starts it.
    EXPECT_EQ(exec_line("/opt/100%/halvorin", {"halvorin://open/go"}),
              R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" /opt/100%%/halvorin halvorin://open/go)");
}

TEST(DesktopEntry, ValuesRoundTripThroughTheReader) {
    std::string name = " lead\\ing\ttab\nline";
    // The first Name sits in another group, so a reader that ignores group headers would return
    // "wrong".
    std::string file = "# comment\n[Other]\nName=wrong\n[Desktop Entry]\nName=" + escape_entry_value(name) +
                       "\nHidden = true\n";
    EXPECT_EQ(entry_value(file, "Name"), name);
    // The spaces around the equals sign belong to neither the key nor the value.
    EXPECT_EQ(entry_value(file, "Hidden"), "true");
    EXPECT_EQ(entry_value(file, "Exec"), std::nullopt);
}

TEST(DesktopEntry, DesktopIdsAreFileNames) {
    EXPECT_TRUE(valid_desktop_id("example.halvorin.shell"));
    EXPECT_TRUE(valid_desktop_id("a-b_c"));
    for (const char* bad : {"", ".hidden", "../x", "a/b", "a b", "a\nb"}) EXPECT_FALSE(valid_desktop_id(bad)) << bad;
    // 256 characters is one more than the 255 bytes that common file systems allow for a name.
    EXPECT_FALSE(valid_desktop_id(std::string(256, 'a')));
}

}  // namespace
}  // namespace halvorin::framework
