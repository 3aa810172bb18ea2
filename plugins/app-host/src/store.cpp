/*
 * Answers the launcher's store commands where there is no store to buy from. The handlers check
 * the caller first, then any arguments they use, and only then give a fixed answer. Product and
 * purchase queries get empty lists, buying gets a status, and finishing or managing gets a
 * not-implemented error. No handler touches the app or keeps state.
 */
#include "halvorin/app_host/store.hpp"

#include <algorithm>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/text.hpp"

namespace halvorin::app_host {

namespace {

constexpr std::string_view kStoreName = "the App Store";

// read_store_item checks only the shape of an item; this checks what its two fields contain.
bool is_valid_item(const StoreItem& item) { return is_store_id(item.product_id) && is_product_kind(item.kind); }

}  // namespace

Result<StoreItem, std::string> read_store_item(const json::Json& value) {
    if (!value.is_object()) return err(std::string("a store item must be an object"));
    StoreItem item;
    // Pairs each JSON name with the member it fills. The order decides which error is reported:
    // for an empty object it is the missing `productId`. Members with other names are ignored.
    for (auto [name, field] : {std::pair{"productId", &item.product_id}, std::pair{"kind", &item.kind}}) {
        auto member = value.find(name);
        if (member == value.end()) return err("missing field `" + std::string(name) + "`");
        auto text = json::as_text(*member);
        if (!text) return err("`" + std::string(name) + "` must be a string");
        *field = std::string(*text);
    }
    return item;
}

bool is_store_user_id(std::string_view text) {
    // Exactly 36 characters, the length of a UUID written with hyphens, with hex digits in either
    // case.
    return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
               return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
           });
}

bool is_transaction_id(std::string_view text) {
    // The id stays text and is never converted, so twenty nines pass although that number is
    // beyond 64 bits.
    return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// The comparison is exact, so "Subs" is refused.
bool is_product_kind(std::string_view text) { return text == "subs" || text == "inapp"; }

// Leaving the plan out is valid, but an empty string is not.
bool is_base_plan(const std::optional<std::string>& plan) { return !plan || *plan == "month" || *plan == "year"; }

Result<json::OrderedJson, HostError> store_products(framework::App&, std::string_view caller_label,
                                                    const std::vector<StoreItem>& items) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    // One bad item refuses the whole request. An empty list passes.
    if (items.size() > kMaxStoreItems || !std::all_of(items.begin(), items.end(), is_valid_item)) {
        return err(HostError::not_a_launcher_page());
    }
    json::OrderedJson answer = json::OrderedJson::object();
    // Having no store is reported as a normal answer, so the page need not treat it as a failure.
    answer["available"] = false;
    answer["products"] = json::OrderedJson::array();
    return answer;
}

Result<json::OrderedJson, HostError> store_buy(framework::App&, std::string_view caller_label,
                                               const std::string& product_id,
                                               const std::optional<std::string>& base_plan,
                                               const std::string& user_id) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    // All three values are checked even though no purchase follows, so a malformed request gets an
    // error and not the "unavailable" status.
    if (!is_store_user_id(user_id) || !is_store_id(product_id) || !is_base_plan(base_plan)) {
        return err(HostError::not_a_launcher_page());
    }
    json::OrderedJson answer = json::OrderedJson::object();
    answer["status"] = "unavailable";
    return answer;
}

Result<json::OrderedJson, HostError> store_finish(framework::App&, std::string_view caller_label,
                                                  const std::string& transaction_id) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    // The id is checked before the final answer, so a bad one is refused as such and only a valid
    // one gets the not-implemented error.
    if (!is_transaction_id(transaction_id)) return err(HostError::not_a_launcher_page());
    return err(HostError::not_implemented(std::string(kStoreName)));
}

Result<json::OrderedJson, HostError> store_manage(framework::App&, std::string_view caller_label) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    return err(HostError::not_implemented(std::string(kStoreName)));
}

// Nothing is restored here: there is no store to restore from.
Result<json::OrderedJson, HostError> store_unfinished(framework::App&, std::string_view caller_label,
                                                      std::optional<bool>) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    json::OrderedJson answer = json::OrderedJson::object();
    // The optional flag is unnamed and ignored, so the list is empty whether or not a restore was
    // asked for.
    answer["purchases"] = json::OrderedJson::array();
    return answer;
}

// Argument names stand in the order of the handler's parameters after the caller label; swapping
// productId and userId here would hand each to the wrong check. read_store_item is passed along as
// the reader for the records in `items`.
std::vector<CommandRow> store_command_rows() {
    return {
        command_row("store_products", CommandMode::async, store_products, arg::records("items", read_store_item)),
        command_row("store_buy", CommandMode::async, store_buy, arg::text("productId"), arg::optional_text("basePlan"),
                    arg::text("userId")),
        command_row("store_finish", CommandMode::async, store_finish, arg::text("transactionId")),
        command_row("store_manage", CommandMode::async, store_manage),
        command_row("store_unfinished", CommandMode::async, store_unfinished, arg::optional_flag("restore")),
    };
}

}  // namespace halvorin::app_host
