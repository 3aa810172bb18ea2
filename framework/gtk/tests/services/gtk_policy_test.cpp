/*
 * Checks how a web view's requests for new windows, microphone or camera, downloads and dialogs
 * are put to the application and answered. The GtkPolicyView tests load small pages into a real
 * WebKit view; its signals pass through the connected policy to a sink that records each request
 * and then replies. Pages report back through document.title, and the tests spin the main loop
 * until a title or a count arrives. The plain GtkPolicy tests call the deciding functions
 * directly, without a view.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gtk_webview.hpp"
#include "halvorin/framework/gtk/cookies.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"
#include "halvorin/framework/gtk/web_policy.hpp"
// The backend's own record of allowed main-frame loads.
#include "../../src/impl.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::spin_until;
using testing::TempFolder;
using testing::TestView;

// What the sink was told, in order of arrival. kinds and permission_pages grow together, so equal
// indexes belong to the same question.
struct Recorded {
    std::vector<std::string> new_windows;
    std::vector<PermissionKind> kinds;
    std::vector<std::optional<std::string>> permission_pages;
    std::vector<DownloadRequest> downloads;
    std::vector<DownloadFinish> finishes;
};

// Gives each test its own website data, view and sink. A test chooses its answers before it
// triggers a request: answers_ and save_to_ give immediate replies, while permission_ and
// download_ take over the reply and may give it later.
class GtkPolicyView : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = std::make_unique<WebsiteData>(folder_.path() / "data", folder_.path() / "cache");
        connect_downloads(data_->web_context());
        g_signal_connect(data_->web_context(), "download-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                             auto* test = static_cast<GtkPolicyView*>(self);
                             // WebKit emits "finished" for failed and cancelled downloads too, so
                             // downloads_ended counts every end, while got_.finishes holds only
                             // what the policy reported.
                             g_signal_connect(d, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer s) {
                                                  static_cast<GtkPolicyView*>(s)->downloads_ended++;
                                              }),
                                              test);
                         }),
                         this);
        // The view shares the context connected above; downloads it starts are announced there.
        view_ = std::make_unique<TestView>(data_->web_context());
        WebKitSettings* settings = webkit_web_view_get_settings(view_->view());
        // The tests open windows from a script with no user gesture. Without this setting WebKit
        // would block such a call itself.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
        webkit_settings_set_enable_media_stream(settings, TRUE);
        // Mock devices let getUserMedia succeed on a machine with no microphone or camera.
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
        PolicySink sink;
        sink.new_window = [this](const NewWindowRequest& r) { got_.new_windows.push_back(r.url); };
        sink.permission = [this](const PermissionRequest& r, Reply<PermissionDecision> reply) {
            got_.kinds.push_back(r.kind);
            got_.permission_pages.push_back(r.page_url);
            // The override owns the reply from here on. Returning at once keeps the queued answers
            // from replying a second time.
            if (permission_) return permission_(r, std::move(reply));
            // Answers are used up from the front, one per question, and an empty queue denies.
            // With {allow, deny}, the microphone is allowed and the camera refused.
            auto answer = answers_.empty() ? PermissionDecision::deny : answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            reply(answer);
        };
        sink.download_requested = [this](const DownloadRequest& r, Reply<DownloadDecision> reply) {
            got_.downloads.push_back(r);
            if (download_) return download_(r, std::move(reply));
            // With no path set, a download is cancelled.
            reply(save_to_ ? DownloadDecision::to(*save_to_) : DownloadDecision::cancel());
        };
        sink.download_finished = [this](const DownloadFinish& f) { got_.finishes.push_back(f); };
        connect_policy(view_->view(), std::move(sink));
    }
    // The view goes before the website data whose context it uses. Both go while the recording
    // members that the callbacks reach through this are still alive.
    void TearDown() override {
        view_.reset();
        data_.reset();
    }

    // Declared first, so the folder outlives the website data stored inside it.
    TempFolder folder_;
    std::unique_ptr<WebsiteData> data_;
    std::unique_ptr<TestView> view_;
    Recorded got_;
    std::vector<PermissionDecision> answers_;
    std::optional<std::string> save_to_;
    std::function<void(const DownloadRequest&, Reply<DownloadDecision>)> download_;  // instead of save_to_
    std::function<void(const PermissionRequest&, Reply<PermissionDecision>)> permission_;  // instead of answers_
    int downloads_ended = 0;
};

// Covers both ways to a new window: the script's window.open, which must return null, and a click
// on a target=_blank link. The click is sent only after the title shows that the script has run,
// which fixes the order of the two recorded addresses.
TEST_F(GtkPolicyView, WindowOpenIsReportedAndRefused) {
    ASSERT_TRUE(view_->load_html(
        "<a id=l target=_blank href='https://other.test/linked'>x</a>"
        "<script>var w = window.open('https://other.test/opened');"
        "document.title = 'opened:' + (w === null);</script>",
        "https://app.test/"));
    EXPECT_TRUE(view_->wait_title("opened:true"));
    view_->eval("document.getElementById('l').click(); 1");
    EXPECT_TRUE(spin_until([&] { return got_.new_windows.size() == 2; }));
    EXPECT_EQ(got_.new_windows, (std::vector<std::string>{"https://other.test/opened", "https://other.test/linked"}));
    // The page stays where it was.
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view_->view())), "https://app.test/");
}

// Asks for both devices in one call and puts the outcome in the title. The tracks are stopped at
// once because only the permission matters here.
const char* kAskBoth =
    "<script>navigator.mediaDevices.getUserMedia({audio: true, video: true})"
    ".then(function (s) { s.getTracks().forEach(function (t) { t.stop(); }); document.title = 'granted'; },"
    " function (e) { document.title = 'refused:' + e.name; });</script>";

TEST_F(GtkPolicyView, UserMediaIsAskedAsMicrophoneThenCamera) {
    answers_ = {PermissionDecision::allow, PermissionDecision::allow};
    ASSERT_TRUE(view_->load_html(kAskBoth, "https://app.test/"));
    EXPECT_TRUE(view_->wait_title("granted")) << view_->title();
    EXPECT_EQ(got_.kinds, (std::vector<PermissionKind>{PermissionKind::microphone, PermissionKind::camera}));
    ASSERT_FALSE(got_.permission_pages.empty());
    EXPECT_EQ(got_.permission_pages[0], std::optional<std::string>("https://app.test/"));
}

// The page made a single request, so one refusal fails all of it: an allowed microphone does not
// help when the camera is denied.
TEST_F(GtkPolicyView, UserMediaIsRefusedWhenEitherKindIsRefused) {
    answers_ = {PermissionDecision::allow, PermissionDecision::deny};
    ASSERT_TRUE(view_->load_html(kAskBoth, "https://app.test/"));
    EXPECT_TRUE(view_->wait_title("refused:NotAllowedError")) << view_->title();
    EXPECT_EQ(got_.kinds, (std::vector<PermissionKind>{PermissionKind::microphone, PermissionKind::camera}));
}

TEST_F(GtkPolicyView, CancelledDownloadIsNotAFailure) {
    ASSERT_TRUE(view_->load_html("<p>page</p>", "https://app.test/"));
    webkit_web_view_download_uri(view_->view(), "data:text/plain,hello");
    // A cancelled download still ends, so the count reaches 1 even though no finish is reported to
    // the sink.
    EXPECT_TRUE(spin_until([&] { return downloads_ended == 1; }));
    ASSERT_EQ(got_.downloads.size(), 1u);
    EXPECT_EQ(got_.downloads[0].url, "data:text/plain,hello");
    EXPECT_EQ(got_.downloads[0].page_url, std::optional<std::string>("https://app.test/"));
    EXPECT_FALSE(got_.downloads[0].proposed_path.empty());
    EXPECT_TRUE(got_.finishes.empty());
}

TEST_F(GtkPolicyView, DownloadGoesToTheChosenPath) {
    save_to_ = (folder_.path() / "saved.bin").string();
    // A response the view cannot show becomes a download.
    webkit_web_view_load_uri(view_->view(), "data:application/x-halvorin-test;base64,aGVsbG8=");
    EXPECT_TRUE(spin_until([&] { return downloads_ended == 1; }));
    ASSERT_EQ(got_.downloads.size(), 1u);
    ASSERT_EQ(got_.finishes.size(), 1u);
    EXPECT_TRUE(got_.finishes[0].success);
    EXPECT_EQ(got_.finishes[0].path, save_to_);
    std::ifstream in(*save_to_);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "hello");
}

// The page's visible dialogs: its window's, in a window group of their own.
struct PageDialogsSeen {
    int count = 0;
    // Starts true and is narrowed by each dialog found, so it is also true when there is none.
    // Check count along with it.
    bool on_window = true;
};

// Looks through all toplevel windows of the process, skipping hidden ones and those that are not
// dialogs. A dialog counts as the page's when it is transient for the window, modal, and in the
// window's own group.
PageDialogsSeen page_dialogs_of(GtkWidget* window) {
    PageDialogsSeen seen;
    GList* all = gtk_window_list_toplevels();
    for (GList* at = all; at != nullptr; at = at->next) {
        auto* shown = GTK_WINDOW(at->data);
        if (!GTK_IS_DIALOG(shown) || !gtk_widget_get_visible(GTK_WIDGET(shown))) continue;
        ++seen.count;
        seen.on_window = seen.on_window && gtk_window_get_transient_for(shown) == GTK_WINDOW(window) &&
                         gtk_window_get_modal(shown) && gtk_window_has_group(shown) &&
                         gtk_window_get_group(shown) == gtk_window_get_group(GTK_WINDOW(window)) &&
                         gtk_window_get_group(shown) != gtk_window_get_group(nullptr);
    }
    // Frees the list alone; the windows in it are not owned by the caller.
    g_list_free(all);
    return seen;
}

// The handlers are asked as always; only a dialog they would show meets the
// page's gate: one at a time, none after a cancel until the person acts. An
// answer a handler gives without a dialog (a stored choice) goes through.
TEST_F(GtkPolicyView, WhileAPagesDialogIsUpOnlyAnotherDialogOfItIsRefused) {
    gtk_window_set_title(GTK_WINDOW(view_->window()), "Notes");
    ASSERT_TRUE(view_->load_html("<p>page</p>", "https://app.test/"));
    GtkDialogs dialogs;
    download_ = [&dialogs](const DownloadRequest&, Reply<DownloadDecision> reply) {
        dialogs.save_file({"Save file", std::nullopt, "a.txt", std::nullopt},
                          [reply](Result<std::optional<std::string>> chosen) {
                              // A refused dialog (an error) and a dismissed one (no path) both end
                              // as a cancel. The double dereference is reached only when a path
                              // was chosen.
                              reply(chosen && *chosen ? DownloadDecision::to(**chosen) : DownloadDecision::cancel());
                          });
    };
    std::string title;
    PageDialogsSeen during;
    std::optional<std::string> media;
    dialogs.on_shown([&](const ShownDialog& shown) {
        title = shown.window_title;
        during = page_dialogs_of(view_->window());
        // The page asks for more while its save dialog is up.
        webkit_web_view_download_uri(view_->view(), "data:text/plain,second");
        view_->eval("navigator.mediaDevices.getUserMedia({video: true}).then(() => document.title = 'granted',"
                    " e => document.title = 'refused:' + e.name); 1");
        // Waits inside the callback, so the first dialog stays up meanwhile. The page has no title
        // until the media promise settles, and the one ended download must be the second, because
        // the first still waits for its reply.
        spin_until([&] { return view_->title() != "" && downloads_ended >= 1; });
        media = view_->title();
        shown.dismiss();
    });
    answers_ = {PermissionDecision::allow};
    webkit_web_view_download_uri(view_->view(), "data:text/plain,first");
    // Two ends: the second download, whose dialog was refused, and the first, cancelled by the
    // dismissal.
    EXPECT_TRUE(spin_until([&] { return downloads_ended == 2; }));
    EXPECT_EQ(title, "Save file \u2014 Notes");
    EXPECT_EQ(during.count, 1);
    EXPECT_TRUE(during.on_window) << "transient for the page's window and modal to its group alone";
    EXPECT_EQ(media, std::optional<std::string>("granted")) << "a handler that allows without a dialog";
    EXPECT_EQ(got_.kinds, std::vector<PermissionKind>{PermissionKind::camera});
    ASSERT_EQ(got_.downloads.size(), 2u) << "the second download is asked, its save dialog refused";

    // Cancelled by the person: the page gets no new dialog until they act in its window.
    webkit_web_view_download_uri(view_->view(), "data:text/plain,third");
    EXPECT_TRUE(spin_until([&] { return downloads_ended == 3; }));
    // The handler was asked a third time, so the gate stops the dialog and not the request.
    EXPECT_EQ(got_.downloads.size(), 3u);
    EXPECT_TRUE(got_.finishes.empty());
}

// One getUserMedia call for both devices leads to two message dialogs, one after the other. Each
// must belong to the page's window, and a count of 1 each time shows that they never overlap.
TEST_F(GtkPolicyView, BothPromptsOfOneMediaRequestAreThePagesWindows) {
    gtk_window_set_title(GTK_WINDOW(view_->window()), "Notes");
    ASSERT_TRUE(view_->load_html("<p>page</p>", "https://app.test/"));
    GtkDialogs dialogs;
    permission_ = [&dialogs](const PermissionRequest&, Reply<PermissionDecision> reply) {
        dialogs.message({MessageKind::info, "Allow?", "", {"Allow", "Don\u2019t allow"}, std::nullopt},
                        [reply](Result<std::optional<std::size_t>> a) {
                            // Index 0 is the "Allow" button. The second button, a closed dialog
                            // and an error all deny.
                            reply(a && *a == std::optional<std::size_t>(0) ? PermissionDecision::allow
                                                                           : PermissionDecision::deny);
                        });
    };
    std::vector<std::string> titles;
    std::vector<PageDialogsSeen> seen;
    dialogs.on_shown([&](const ShownDialog& shown) {
        titles.push_back(shown.window_title);
        seen.push_back(page_dialogs_of(view_->window()));
        shown.press(0);
    });
    view_->eval("navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(() => document.title = 'granted',"
                " e => document.title = 'refused:' + e.name); 1");
    EXPECT_TRUE(view_->wait_title("granted")) << view_->title();
    EXPECT_EQ(titles, (std::vector<std::string>{"Allow? \u2014 Notes", "Allow? \u2014 Notes"}));
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& one : seen) {
        EXPECT_EQ(one.count, 1);
        EXPECT_TRUE(one.on_window);
    }
}

// Drives media_permission without WebKit. ask only stores each question with its reply, and run
// answers them afterwards, so the function has to work with replies that come after ask has
// returned.
TEST(GtkPolicy, MediaRequestsSplitIntoOneKindPerQuestion) {
    std::vector<PermissionKind> asked;
    using D = PermissionDecision;
    using K = PermissionKind;
    // Each question answered later, in turn, as a person would.
    std::vector<std::pair<K, Reply<D>>> open;
    auto ask = [&](K k, Reply<D> reply) {
        asked.push_back(k);
        open.emplace_back(k, std::move(reply));
    };
    auto run = [&](bool audio, bool video, D mic, D cam) {
        // Stays empty if the final reply never comes, which then compares unequal to either
        // decision.
        std::optional<D> result;
        asked.clear();
        media_permission(audio, video, ask, Reply<D>([&result](D d) { result = d; }, D::deny));
        while (!open.empty()) {
            // The question is moved out and erased before it is answered, because the reply may
            // ask the next question at once and append to open while this loop is using it.
            auto [kind, reply] = std::move(open.front());
            open.erase(open.begin());
            reply(kind == K::microphone ? mic : kind == K::camera ? cam : D::deny);
        }
        return result;
    };
    // The camera is still asked after the microphone was denied, and its allow does not overturn
    // the denial.
    EXPECT_EQ(run(true, true, D::deny, D::allow), D::deny);
    EXPECT_EQ(asked, (std::vector<K>{K::microphone, K::camera}));
    EXPECT_EQ(run(true, true, D::allow, D::allow), D::allow);
    EXPECT_EQ(run(false, true, D::deny, D::allow), D::allow);
    EXPECT_EQ(asked, std::vector<K>{K::camera});
    // A request naming neither device becomes one question of kind other. run answers that kind
    // with deny, whatever mic and cam are.
    EXPECT_EQ(run(false, false, D::allow, D::allow), D::deny);
    EXPECT_EQ(asked, std::vector<K>{K::other});
}

// Both "/" and "\\" separate pieces, and only the last piece is joined to the folder, so a
// suggested name cannot lead out of it. When that piece is empty or "..", the name "download"
// takes its place.
TEST(GtkPolicy, ProposedPathIsTheLastPieceOfTheSuggestedName) {
    EXPECT_EQ(proposed_download_path("/home/p/Downloads", "report.pdf"), "/home/p/Downloads/report.pdf");
    EXPECT_EQ(proposed_download_path("/home/p/Downloads", "../../.bashrc"), "/home/p/Downloads/.bashrc");
    EXPECT_EQ(proposed_download_path("/home/p/Downloads", "a\\b\\c.txt"), "/home/p/Downloads/c.txt");
    EXPECT_EQ(proposed_download_path("/home/p/Downloads", ".."), "/home/p/Downloads/download");
    EXPECT_EQ(proposed_download_path("/home/p/Downloads", ""), "/home/p/Downloads/download");
}

// An approval is spent by the document it lets through: "list" is remembered once, shown once, and
// judged the second time. main_response therefore changes the approved record, and the order of
// these checks matters.
TEST(GtkPolicy, AMainFrameDocumentIsShownOnlyOnceAllowedAndOtherwiseJudged) {
    const std::string page = "https://maps.apps.test/";
    KnownLoads approved;
    approved.remember(page + "list");
    // Allowed at its navigation: shown once, also when the two differ by a "/".
    EXPECT_EQ(main_response(approved, page + "list/", true), MainResponse::show);
    EXPECT_EQ(main_response(approved, page + "list", true), MainResponse::judge);
    // Never allowed (a frame's top.location, the page's own blob: page): judged.
    EXPECT_EQ(main_response(approved, "https://widgets.apps.test/taken", true), MainResponse::judge);
    EXPECT_EQ(main_response(approved, "blob:" + page + "1d2c", true), MainResponse::judge);
    // An approval pushed out by 64 later ones is judged again, never passed.
    for (int i = 0; i <= 64; ++i) approved.remember(page + std::to_string(i));
    EXPECT_EQ(main_response(approved, page + "0", true), MainResponse::judge);
    EXPECT_EQ(main_response(approved, page + "64", true), MainResponse::show);
    // A blob: or data: file the view cannot show goes to the download handler.
    EXPECT_EQ(main_response(approved, "data:application/octet-stream,x", false), MainResponse::download);
    // An ordinary https address that was never approved is judged even when the view cannot show
    // it, unlike the data: address above.
    EXPECT_EQ(main_response(approved, "https://widgets.apps.test/file.bin", false), MainResponse::judge);
}

// The limit is 255 bytes for the file name alone, without its folder. "a" times 300 plus ".pdf"
// makes 304 bytes, so the stem is cut to 251 and the 4 bytes of extension are kept.
TEST(GtkPolicy, ANameTooLongForTheFileSystemIsShortenedKeepingItsExtension) {
    const std::string stem(300, 'a');
    EXPECT_EQ(proposed_download_path("/d", stem + ".pdf"), "/d/" + stem.substr(0, 251) + ".pdf");
    // Two-byte characters: the cut never splits one.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    // The extension leaves 251 bytes for the stem, which would end in the middle of a two-byte
    // character. The cut moves back to 250, or 125 whole characters, and the name ends up one byte
    // under the limit.
    EXPECT_EQ(fitting_file_name(accents + ".txt", 255), accents.substr(0, 250) + ".txt");
    // What follows a last dot far from the end is no extension; a name that fits stays.
    const std::string dotted = std::string(100, 'b') + "." + std::string(200, 'c');
    // The 200 bytes after the dot are not treated as an extension, so the name is simply cut at
    // 255: 100 "b", the dot and 154 "c".
    EXPECT_EQ(fitting_file_name(dotted, 255), dotted.substr(0, 255));
    // Exactly 255 bytes still fits, so nothing is cut at the limit itself.
    EXPECT_EQ(fitting_file_name(stem.substr(0, 255), 255), stem.substr(0, 255));
}

}  // namespace
}  // namespace halvorin::framework::gtk
