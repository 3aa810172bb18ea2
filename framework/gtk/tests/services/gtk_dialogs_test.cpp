#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gtk_support.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::spin_until;
using testing::TempFolder;

TEST(GtkDialogs, MessageShowsPlainTextAndGivesTheChosenButton) {
    GtkDialogs dialogs;
    ShownDialog seen;
    dialogs.on_shown([&](const ShownDialog& shown) {
        seen = shown;
        shown.press(1);
    });
    MessageDialog dialog{MessageKind::warning, "The <b>download</b> did not finish %s %n",
                         "Notes & Co could not save the file. Try again.", {"Allow", "Don’t_allow"}, std::nullopt};
    auto answer = dialogs.message(dialog);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::optional<std::size_t>(1));
    EXPECT_EQ(seen.primary_text, dialog.title);
    EXPECT_EQ(seen.secondary_text, dialog.message);
    EXPECT_TRUE(seen.plain_text);
    // The label keeps its underscore as text: no mnemonic is made of it.
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Allow", "Don’t__allow"}));

    dialogs.on_shown([](const ShownDialog& shown) { shown.dismiss(); });
    EXPECT_EQ(*dialogs.message(dialog), std::nullopt);

    dialogs.on_shown([&](const ShownDialog& shown) {
        seen = shown;
        shown.press(0);
    });
    EXPECT_EQ(*dialogs.message({MessageKind::info, "Title", "", {}, std::nullopt}), std::optional<std::size_t>(0));
    EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
}

TEST(GtkDialogs, MessageFromAWorkerRunsOnTheMainThread) {
    GtkDialogs dialogs;
    std::atomic<bool> shown_on_main{false};
    GThread* main_thread = g_thread_self();
    dialogs.on_shown([&](const ShownDialog& shown) {
        shown_on_main = g_thread_self() == main_thread;
        shown.press(0);
    });
    std::atomic<bool> done{false};
    std::optional<std::size_t> answer;
    std::thread worker([&] {
        auto result = dialogs.message({MessageKind::info, "From a worker", "", {"Yes", "No"}, std::nullopt});
        answer = *result;
        done = true;
    });
    EXPECT_TRUE(spin_until([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(shown_on_main);
    EXPECT_EQ(answer, std::optional<std::size_t>(0));
}

TEST(GtkDialogs, SaveStartsInTheProposedFolderWithTheProposedName) {
    TempFolder folder;
    GtkDialogs dialogs;
    ShownDialog seen;
    std::string chosen = (folder.path() / "renamed.pdf").string();
    dialogs.on_shown([&](const ShownDialog& shown) {
        seen = shown;
        shown.choose(chosen);
    });
    auto answer = dialogs.save_file({"Save file", folder.path().string(), "report.pdf", std::nullopt});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::optional<std::string>(chosen));
    EXPECT_EQ(seen.window_title, "Save file");
    EXPECT_EQ(seen.current_folder, folder.path().string());
    EXPECT_EQ(seen.current_name, "report.pdf");
}

TEST(GtkDialogs, SaveIgnoresAMissingFolderAndANameThatIsNotUtf8AndCanBeCancelled) {
    TempFolder folder;
    GtkDialogs dialogs;
    ShownDialog seen;
    dialogs.on_shown([&](const ShownDialog& shown) {
        seen = shown;
        shown.dismiss();
    });
    auto answer = dialogs.save_file({"Save file", (folder.path() / "missing").string(), "bad\xff.txt", std::nullopt});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_NE(seen.current_folder, (folder.path() / "missing").string());
    EXPECT_EQ(seen.current_name, "");
}

}  // namespace
}  // namespace halvorin::framework::gtk
