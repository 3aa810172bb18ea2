/*
 * Drives the message and save dialogs without a user. The on_shown hook receives a ShownDialog
 * once a dialog is up; a test copies what it shows and then presses a button, chooses a path or
 * dismisses it. The answer comes back through a callback, so the helpers turn the main loop until
 * it has arrived. Later tests call from a worker thread and keep several dialogs open at once,
 * answering them out of order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gtk_support.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::spin_until;
using testing::TempFolder;

// Shows the dialog and lets the loop run until it is answered.
template <class T, class Show>
Result<T> answered(Show show) {
    // Two layers: an empty optional means no callback has come yet, while a Result inside it may
    // itself be an error or an answer without a choice.
    std::optional<Result<T>> answer;
    show([&answer](Result<T> given) { answer = std::move(given); });
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
    // Reached without an answer when the wait gave up; the error lets the caller's ASSERT fail
    // instead of reading an empty optional.
    return answer ? std::move(*answer) : Result<T>(error("no answer"));
}

Result<std::optional<std::size_t>> ask(GtkDialogs& dialogs, const MessageDialog& dialog) {
    return answered<std::optional<std::size_t>>([&](MessageAnswer a) { dialogs.message(dialog, std::move(a)); });
}

Result<std::optional<std::string>> ask_save(GtkDialogs& dialogs, const SaveDialog& dialog) {
    return answered<std::optional<std::string>>([&](SaveAnswer a) { dialogs.save_file(dialog, std::move(a)); });
}

TEST(GtkDialogs, MessageShowsPlainTextAndGivesTheChosenButton) {
    GtkDialogs dialogs;
    ShownDialog seen;
    // Must be set before the dialog is asked for, since this hook is what answers it. Without it
    // the wait in answered would have nothing to end it.
    dialogs.on_shown([&](const ShownDialog& shown) {
        seen = shown;
        shown.press(1);
    });
    // Markup tags, percent signs and an ampersand would be changed or dropped if the texts went
    // through a markup parser or a format string; the checks below want them back unaltered.
    MessageDialog dialog{MessageKind::warning, "The <b>download</b> did not finish %s %n",
                         "Notes & Co could not save the file. Try again.", {"Allow", "Don’t_allow"}, std::nullopt};
    auto answer = ask(dialogs, dialog);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::optional<std::size_t>(1));
    EXPECT_EQ(seen.primary_text, dialog.title);
    EXPECT_EQ(seen.secondary_text, dialog.message);
    EXPECT_TRUE(seen.plain_text);
    // The label keeps its underscore as text: no mnemonic is made of it.
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Allow", "Don’t__allow"}));

    // Setting a new hook takes the place of the previous one. Closing a dialog is a valid answer
    // with no button in it, not an error.
    dialogs.on_shown([](const ShownDialog& shown) { shown.dismiss(); });
    EXPECT_EQ(*ask(dialogs, dialog), std::nullopt);

    dialogs.on_shown([&](const ShownDialog& shown) {
        seen = shown;
        shown.press(0);
    });
    // An empty button list still gives one button, OK, and pressing it answers with index 0.
    EXPECT_EQ(*ask(dialogs, {MessageKind::info, "Title", "", {}, std::nullopt}), std::optional<std::size_t>(0));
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
    // message_and_wait holds the worker until the dialog is answered, and the dialog needs this
    // thread's loop. So the loop is turned first and the worker joined afterwards; joining first
    // would leave both waiting.
    std::thread worker([&] {
        auto result = message_and_wait(dialogs, {MessageKind::info, "From a worker", "", {"Yes", "No"}, std::nullopt});
        // A plain optional is enough here: it is written before done is set and read after the
        // join.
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
    // Differs from the proposed report.pdf, so the answer must come from the choice and not from
    // the proposal.
    std::string chosen = (folder.path() / "renamed.pdf").string();
    dialogs.on_shown([&](const ShownDialog& shown) {
        seen = shown;
        shown.choose(chosen);
    });
    auto answer = ask_save(dialogs, {"Save file", folder.path().string(), "report.pdf", std::nullopt});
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
    // The byte 0xff never occurs in UTF-8. The name is dropped whole rather than repaired, so the
    // dialog shows an empty one, and the missing folder is passed over without failing the
    // request.
    auto answer = ask_save(dialogs, {"Save file", (folder.path() / "missing").string(), "bad\xff.txt", std::nullopt});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_NE(seen.current_folder, (folder.path() / "missing").string());
    EXPECT_EQ(seen.current_name, "");
}

// Two windows' dialogs are up side by side, each transient for its own window
// and modal to that window's group alone; neither waits for the other, and the
// later one may be answered first. One that names no window blocks none.
TEST(GtkDialogs, EachDialogIsItsWindowsAloneAndNoneWaitsForAnother) {
    GtkWidget* notes = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* maps = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(notes), "Notes");
    gtk_window_set_title(GTK_WINDOW(maps), "Maps");
    gtk_widget_show(notes);
    gtk_widget_show(maps);
    // Maps a label to its parent window; null stands for a label with no window here.
    GtkDialogs dialogs([&](const std::string& label) -> GtkWindow* {
        return label == "notes" ? GTK_WINDOW(notes) : label == "maps" ? GTK_WINDOW(maps) : nullptr;
    });
    std::vector<ShownDialog> up;
    // Stores the dialogs without answering, so they stay up together. They are stored in the order
    // they were asked for, which is why indexes 0, 1 and 2 below mean notes, maps and the one
    // without a window.
    dialogs.on_shown([&](const ShownDialog& shown) { up.push_back(shown); });
    std::vector<std::string> answers;
    // Builds one callback per dialog and notes who was answered and how: button 0 of maps becomes
    // maps:0. A dismissed dialog and an error both read as closed.
    auto record = [&answers](std::string who) {
        return [&answers, who](Result<std::optional<std::size_t>> a) {
            answers.push_back(who + ":" + (a && *a ? std::to_string(**a) : std::string("closed")));
        };
    };
    dialogs.message({MessageKind::warning, "Couldn’t sign in to Notes", "", {"Open Halvorin", "Close"}, "notes"},
                    record("notes"));
    dialogs.message({MessageKind::info, "Save?", "", {"Yes", "No"}, "maps"}, record("maps"));
    dialogs.message({MessageKind::info, "Restart now?", "", {"Yes", "No"}, std::nullopt}, record("shell"));
    ASSERT_TRUE(spin_until([&] { return up.size() == 3; }));
    EXPECT_TRUE(answers.empty()) << "shown, not answered yet";
    // Windows that were put in no group share this default one. GTK limits a modal dialog's grab
    // to its window group, so a dialog left in the default group would block other windows too.
    GtkWindowGroup* default_group = gtk_window_get_group(nullptr);
    const std::vector<GtkWidget*> parents = {notes, maps};
    for (std::size_t i = 0; i < 2; ++i) {
        GtkWindow* shown = up[i].window;
        EXPECT_EQ(gtk_window_get_transient_for(shown), GTK_WINDOW(parents[i])) << i;
        EXPECT_TRUE(gtk_window_get_modal(shown)) << i;
        EXPECT_EQ(gtk_window_get_group(shown), gtk_window_get_group(GTK_WINDOW(parents[i]))) << i;
        EXPECT_NE(gtk_window_get_group(shown), default_group) << i;
        // A screen reader names the alert after its app, not the kind of message ("Warning").
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(shown))),
                     gtk_window_get_title(GTK_WINDOW(parents[i])))
            << i;
    }
    EXPECT_NE(gtk_window_get_group(GTK_WINDOW(notes)), gtk_window_get_group(GTK_WINDOW(maps)));
    EXPECT_FALSE(gtk_window_get_modal(up[2].window)) << "a dialog about the whole shell blocks no window";
    EXPECT_EQ(gtk_window_get_transient_for(up[2].window), nullptr);

    // Each press is followed by a wait for its answer, so the recorded order is the order of the
    // presses.
    up[1].press(0);  // the later one first
    ASSERT_TRUE(spin_until([&] { return answers.size() == 1; }));
    up[2].press(1);
    ASSERT_TRUE(spin_until([&] { return answers.size() == 2; }));
    // The window goes with its dialog up: the dialog goes too, answered as closed.
    gtk_widget_destroy(notes);
    ASSERT_TRUE(spin_until([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"maps:0", "shell:1", "notes:closed"}));
    // Only maps is left to destroy; notes went above.
    gtk_widget_destroy(maps);
}

}  // namespace
}  // namespace halvorin::framework::gtk
