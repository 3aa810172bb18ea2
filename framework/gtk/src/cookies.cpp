/*
 * Gives blocking calls over WebKitGTK's asynchronous cookie and website data functions. Each
 * WebKitCookies method passes await_on_main a function that starts the WebKit call on the main
 * thread, with a heap-allocated Pending as its user data. The WebKit callback takes that Pending
 * back, turns the outcome into a Result and calls finish, which releases the waiting caller.
 * WebsiteData builds the data manager, with its cookies kept in a file, and the web context that
 * uses it.
 */
#include "halvorin/framework/gtk/cookies.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "main_thread.hpp"

namespace halvorin::framework::gtk {

namespace fs = std::filesystem;

namespace {

// Starts asynchronous work on the main thread and waits for its answer: on the
// main thread by letting the loop run, elsewhere on a condition variable.
template <class T>
T await_on_main(const std::function<void(std::function<void(T)>)>& start) {
    // Shared between the waiting caller and every copy of finish, so it stays valid until the last
    // of them is gone. An empty answer means the work is still under way.
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> answer;
    };
    auto wait = std::make_shared<Wait>();
    auto finish = [wait](T answer) {
        std::lock_guard lock(wait->mutex);
        wait->answer = std::move(answer);
        wait->cv.notify_all();
    };
    if (on_main_thread()) {
        start(finish);
        // Blocking here would stop the very loop that delivers WebKit's callback. Other
        // main-thread work can run during this wait, so callers must expect state to change across
        // the call.
        iterate_until([&] {
            std::lock_guard lock(wait->mutex);
            return wait->answer.has_value();
        });
    } else {
        // The caller sleeps until the main loop has run this job and the callback after it, so it
        // must not hold a lock the main thread needs.
        post_to_main([start, finish] { start(finish); });
        std::unique_lock lock(wait->mutex);
        // The predicate covers an answer that arrives before the wait begins, as well as spurious
        // wake-ups.
        wait->cv.wait(lock, [&] { return wait->answer.has_value(); });
    }
    return std::move(*wait->answer);
}

// Carries finish through the single pointer a GLib callback receives. The starter allocates it and
// the callback owns and deletes it, so one Pending must serve exactly one asynchronous call.
template <class T>
struct Pending {
    std::function<void(T)> finish;
};

// Consumes the error: the message is copied before the free, and the caller's own pointer must not
// be used afterwards. A null error gives a general text.
std::string take_error(GError* failure) {
    std::string text = failure != nullptr ? failure->message : "unknown error";
    g_clear_error(&failure);
    return text;
}

Cookie from_soup(SoupCookie* soup) {
    Cookie cookie;
    cookie.name = soup_cookie_get_name(soup);
    cookie.value = soup_cookie_get_value(soup);
    cookie.domain = soup_cookie_get_domain(soup);
    cookie.path = soup_cookie_get_path(soup);
    // A session cookie has no expiry, and expires_ms is then left unset.
    if (GDateTime* expires = soup_cookie_get_expires(soup)) {
        // Seconds and microseconds both become milliseconds: 1700000000 s and 250000 µs give
        // 1700000000250.
        cookie.expires_ms = g_date_time_to_unix(expires) * 1000 + g_date_time_get_microsecond(expires) / 1000;
    }
    cookie.secure = soup_cookie_get_secure(soup) != FALSE;
    cookie.http_only = soup_cookie_get_http_only(soup) != FALSE;
    switch (soup_cookie_get_same_site_policy(soup)) {
        case SOUP_SAME_SITE_POLICY_NONE: cookie.same_site = SameSite::none; break;
        case SOUP_SAME_SITE_POLICY_STRICT: cookie.same_site = SameSite::strict; break;
        // Lax, and any policy not named above, becomes lax.
        default: cookie.same_site = SameSite::lax; break;
    }
    return cookie;
}

// The caller owns the returned cookie and frees it with soup_cookie_free.
SoupCookie* to_soup(const Cookie& cookie) {
    // A maximum age of -1 makes a session cookie; it stays one unless an expiry is set below.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                       cookie.path.c_str(), -1);
    if (cookie.expires_ms) {
        // Whole seconds only: 1700000000250 becomes 1700000000, so the milliseconds do not survive
        // a round trip. A date outside GLib's range gives null, and the cookie then keeps no
        // expiry.
        GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires_ms / 1000);
        if (expires != nullptr) {
            soup_cookie_set_expires(soup, expires);
            g_date_time_unref(expires);
        }
    }
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.http_only);
    SoupSameSitePolicy policy = cookie.same_site == SameSite::none     ? SOUP_SAME_SITE_POLICY_NONE
                                : cookie.same_site == SameSite::strict ? SOUP_SAME_SITE_POLICY_STRICT
                                                                       : SOUP_SAME_SITE_POLICY_LAX;
    soup_cookie_set_same_site_policy(soup, policy);
    return soup;
}

using Done = Result<void>;

// Common end of adding and deleting. The flag must match the call that was started, since each
// asynchronous function has its own finish function.
void finished_change(GObject* source, GAsyncResult* result, gpointer data, bool adding) {
    std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
    GError* failure = nullptr;
    gboolean ok = adding ? webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &failure)
                         : webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &failure);
    pending->finish(ok ? Done{} : Done{error(take_error(failure))});
}

void added(GObject* source, GAsyncResult* result, gpointer data) { finished_change(source, result, data, true); }
void deleted(GObject* source, GAsyncResult* result, gpointer data) { finished_change(source, result, data, false); }

}  // namespace

// Without persistent storage WebKit holds cookies in memory only, and they are lost when the
// program ends.
void keep_cookies(WebKitWebsiteDataManager* manager, const fs::path& file) {
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
    webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

fs::path WebsiteData::cookie_file(const fs::path& data_dir) { return data_dir / "cookies.sqlite"; }

WebsiteData::WebsiteData(const fs::path& data_dir, const fs::path& cache_dir) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    fs::path web_data = data_dir / "web-data";
    fs::path web_cache = cache_dir / "web-cache";
    manager_ = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                        web_data.c_str(), "base-cache-directory",
                                                        web_cache.c_str(), nullptr));
    // Set before the context exists, so no page can load through it while cookies are still
    // memory-only.
    keep_cookies(manager_, cookie_file(data_dir));
    context_ = webkit_web_context_new_with_website_data_manager(manager_);
}

// Drops only the references held here; an object that something else still references lives on.
WebsiteData::~WebsiteData() {
    g_object_unref(context_);
    g_object_unref(manager_);
}

Result<std::vector<Cookie>> WebKitCookies::get(const std::string& url) {
    using Answer = Result<std::vector<Cookie>>;
    // A local copy lets the lambdas capture the manager pointer rather than this object.
    WebKitWebsiteDataManager* manager = manager_;
    return await_on_main<Answer>([manager, url](std::function<void(Answer)> finish) {
        auto* pending = new Pending<Answer>{std::move(finish)};
        webkit_cookie_manager_get_cookies(
            webkit_website_data_manager_get_cookie_manager(manager), url.c_str(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending<Answer>> pending(static_cast<Pending<Answer>*>(data));
                GError* failure = nullptr;
                GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &failure);
                // The error decides, not the list: a null GList is simply an empty one, so a URL
                // without cookies gives an empty vector.
                if (failure != nullptr) {
                    pending->finish(error(take_error(failure)));
                    return;
                }
                std::vector<Cookie> cookies;
                for (GList* at = list; at != nullptr; at = at->next) {
                    cookies.push_back(from_soup(static_cast<SoupCookie*>(at->data)));
                }
                // The list and its cookies belong to us after the finish call; from_soup has
                // already taken what it needs from them.
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                pending->finish(std::move(cookies));
            },
            pending);
    });
}

Result<void> WebKitCookies::add(const Cookie& cookie) {
    // Checked on the calling thread, so a cookie without a name or domain is refused without
    // involving the main loop.
    if (cookie.name.empty() || cookie.domain.empty()) return error("a cookie needs a name and a domain");
    WebKitWebsiteDataManager* manager = manager_;
    return await_on_main<Done>([manager, cookie](std::function<void(Done)> finish) {
        SoupCookie* soup = to_soup(cookie);
        webkit_cookie_manager_add_cookie(webkit_website_data_manager_get_cookie_manager(manager), soup, nullptr, added,
                                         new Pending<Done>{std::move(finish)});
        // The cookie is only lent to the call that starts the work, so it is freed here rather
        // than in the callback.
        soup_cookie_free(soup);
    });
}

// Takes the same path as add, with the cookie converted afresh to tell WebKit which one to delete.
Result<void> WebKitCookies::remove(const Cookie& cookie) {
    WebKitWebsiteDataManager* manager = manager_;
    return await_on_main<Done>([manager, cookie](std::function<void(Done)> finish) {
        SoupCookie* soup = to_soup(cookie);
        webkit_cookie_manager_delete_cookie(webkit_website_data_manager_get_cookie_manager(manager), soup, nullptr,
                                            deleted, new Pending<Done>{std::move(finish)});
        soup_cookie_free(soup);
    });
}

// Clears every kind of website data, cookies included, so signed-in sessions end too. The time
// span of 0 means all data whatever its age, not just recent changes.
Result<void> WebKitCookies::clear_browsing_data() {
    WebKitWebsiteDataManager* manager = manager_;
    return await_on_main<Done>([manager](std::function<void(Done)> finish) {
        webkit_website_data_manager_clear(
            manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
                GError* failure = nullptr;
                bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                                   &failure) != FALSE;
                pending->finish(ok ? Done{} : Done{error(take_error(failure))});
            },
            new Pending<Done>{std::move(finish)});
    });
}

}  // namespace halvorin::framework::gtk
