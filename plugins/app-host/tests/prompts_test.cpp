/*
 * Checks the wording of prompts as plain results: an app name and a request go in, and a title, a
 * message and button labels come out, with no window or dialog involved. Share arguments are tried
 * in wrong types and shapes as well as good ones. Permission kinds are given as numbers.
 */
#include "halvorin/app_host/prompts.hpp"

#include <gtest/gtest.h>

namespace halvorin::app_host {
namespace {

// Wrapped in an optional because the prompt can also be asked for with no arguments at all.
std::optional<json::Json> args(std::string_view text) { return json::Json::parse(text); }

TEST(BridgePrompt, ShareTextsDeduplicatedTrimmedAndCut) {
    // The text repeats the title and the address is only blanks, so both are dropped and a single
    // "Hello" line remains above the fixed sentence.
    auto same = bridge_confirm_prompt("Maps", "share", args(R"({"title":"Hello","text":"Hello","url":"  "})"));
    EXPECT_EQ(same, (ConfirmPrompt{"Share from Maps", "Hello\n\nPick where to send this next.", "Share…", "Cancel"}));

    // The message order is title, text, address, whatever the order in the JSON.
    auto three = bridge_confirm_prompt("Maps", "share",
                                       args(R"({"url":"https://x.example/","title":"T","text":"Body"})"));
    EXPECT_EQ(three.message, "T\nBody\nhttps://x.example/\n\nPick where to send this next.");

    // A blank title, a number as text, an array or null leaves nothing to quote, and the blank
    // line before the fixed sentence goes too.
    for (auto* none : {R"({"title":" \t","text":5})", "[\"a\"]", "null"}) {
        EXPECT_EQ(bridge_confirm_prompt("Maps", "share", args(none)).message, "Pick where to send this next.") << none;
    }
    EXPECT_EQ(bridge_confirm_prompt("Maps", "share", std::nullopt).message, "Pick where to send this next.");

    std::string long_text;
    // Makes 300 two-byte letters followed by 100 single-byte ones. The cut keeps 300 characters,
    // which are 600 bytes, so it counts characters and does not split a letter.
    for (int i = 0; i < 400; ++i) long_text += (i < 300 ? "é" : "x");
    auto cut = bridge_confirm_prompt("Maps", "share", json::Json{{"text", long_text}});
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "é";
    EXPECT_EQ(cut.message, expected + "\n\nPick where to send this next.");
}

TEST(BridgePrompt, PrintAndOtherCapabilities) {
    EXPECT_EQ(bridge_confirm_prompt("Maps", "print", std::nullopt),
              (ConfirmPrompt{"Print from Maps",
                             "The system’s print window opens next, where you choose a printer or save a PDF.",
                             "Print…", "Cancel"}));
    // A capability without wording of its own gets a general question and an empty message.
    EXPECT_EQ(bridge_confirm_prompt("Maps", "contacts", args("{}")),
              (ConfirmPrompt{"Allow Maps to do this?", "", "Allow", "Cancel"}));
}

TEST(PermissionPrompt, KindNamesAndTexts) {
    const char* names[] = {"microphone", "camera", "geolocation", "notifications", "clipboard-read",
                           "display-capture", "midi", "sensors", "media-key-system-access", "local-fonts",
                           "window-management", "pointer-lock", "automatic-downloads", "file-system-access",
                           "autoplay", "other"};
    for (std::uint8_t kind = 0; kind < 16; ++kind) EXPECT_EQ(web_permission_kind_name(kind), names[kind]);
    // A number outside the table gets the same name as its last entry.
    EXPECT_EQ(web_permission_kind_name(200), "other");

    auto camera = permission_text(1);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->capability, "camera");
    EXPECT_EQ(permission_prompt("Maps", *camera),
              (ConfirmPrompt{"Allow Maps to use your camera?",
                             "It can see what the camera sees while you use it. You can change this later in "
                             "Halvorin's Settings, under App permissions.",
                             "Allow", "Don’t allow"}));
    EXPECT_EQ(permission_text(0)->capability, "microphone");
    EXPECT_EQ(permission_prompt("Maps", *permission_text(0)).title, "Allow Maps to use your microphone?");
    // Kind 2 is named "geolocation" but its capability is "location".
    EXPECT_EQ(permission_text(2)->capability, "location");
    EXPECT_EQ(permission_prompt("Maps", *permission_text(2)).message,
              "It can see where you are while you use it. You can change this later in Halvorin's Settings, under "
              "App permissions.");
    // Notifications, kind 3, has a name but no prompt text.
    EXPECT_FALSE(permission_text(3));
    EXPECT_EQ(download_failed_message("Maps"), "Maps could not save the file. Try again.");
}

}  // namespace
}  // namespace halvorin::app_host
