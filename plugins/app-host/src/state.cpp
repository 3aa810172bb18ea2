/*
 * Builds the app's shared state from its configuration and the loaded files, and provides the text
 * inboxes. put_text and take_text lock the same slot mutex, so a text is handed out once.
 */
#include "halvorin/app_host/state.hpp"

#include <mutex>

namespace halvorin::app_host {

std::optional<std::size_t> recent_apps_limit(Platform platform) {
    if (platform == Platform::ios || platform == Platform::android) return 2;
    // No value means no limit.
    return std::nullopt;
}

AppHostState::AppHostState(AppHostConfig config_, LoadedState loaded, MonoTime started_)
    : config(std::move(config_)),
      catalog_path(std::move(loaded.catalog_path)),
      started(started_),
      grants_path(std::move(loaded.grants_path)),
      account_path(std::move(loaded.account_path)),
      handoff_path(std::move(loaded.handoff_path)),
      fresh(loaded.fresh) {
    // Reads the member, because `config_` has already been moved from.
    recent_apps.value.limit = recent_apps_limit(config.platform);
    catalog.value = std::move(loaded.catalog);
    grants.value = std::move(loaded.grants);
    account.value = std::move(loaded.account);
    handoff.value = std::move(loaded.handoff);
}

// `started` is read from the member `clock`, so `clock` must be declared before it.
UsageClock::UsageClock(Clock clock_) : clock(std::move(clock_)), started(clock.mono()) {}

void put_text(TextInbox& inbox, std::string text) {
    std::lock_guard lock(inbox.slot.mutex);
    // A newer text replaces one that was not taken.
    inbox.slot.value = std::move(text);
}

std::optional<std::string> take_text(TextInbox& inbox) {
    std::lock_guard lock(inbox.slot.mutex);
    auto text = std::move(inbox.slot.value);
    // A moved-from optional still holds a value, so it must be reset or the next take would return
    // a leftover string.
    inbox.slot.value.reset();
    return text;
}

}  // namespace halvorin::app_host
