#pragma once
// The store commands: the launcher's questions about in-app purchases. No store
// is reachable on this platform, so after their checks they answer that nothing
// is available, or that the store is not implemented here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// One product the launcher asks about.
struct StoreItem {
    std::string product_id;
    std::string kind;
    friend bool operator==(const StoreItem&, const StoreItem&) = default;
};

// Reads {"productId": text, "kind": text}; other members are ignored. The error
// says which member is missing or not a text.
Result<StoreItem, std::string> read_store_item(const json::Json& value);

inline constexpr std::size_t kMaxStoreItems = 20;

// 36 of [0-9A-Fa-f-]: a UUID's shape, hyphens anywhere.
bool is_store_user_id(std::string_view text);
// 1 to 20 ASCII digits.
bool is_transaction_id(std::string_view text);
// "subs" or "inapp".
bool is_product_kind(std::string_view text);
// Absent, "month" or "year".
bool is_base_plan(const std::optional<std::string>& plan);

Result<json::OrderedJson, HostError> store_products(framework::App& app, std::string_view caller_label,
                                                    const std::vector<StoreItem>& items);
Result<json::OrderedJson, HostError> store_buy(framework::App& app, std::string_view caller_label,
                                               const std::string& product_id,
                                               const std::optional<std::string>& base_plan,
                                               const std::string& user_id);
Result<json::OrderedJson, HostError> store_finish(framework::App& app, std::string_view caller_label,
                                                  const std::string& transaction_id);
Result<json::OrderedJson, HostError> store_manage(framework::App& app, std::string_view caller_label);
Result<json::OrderedJson, HostError> store_unfinished(framework::App& app, std::string_view caller_label,
                                                      std::optional<bool> restore);

}  // namespace halvorin::app_host
