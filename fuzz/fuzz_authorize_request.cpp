// Authorize requests from arbitrary query texts (and arbitrary URLs): no crash,
// and an accepted request always belongs to the window that sent it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "halvorin/core/broker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    halvorin::AppHostConfig config;
    config.apps_domain = "apps.halvorin.example";
    config.service_domain = "halvorin.example";
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte chooses between a query on the authorize URL and a whole URL.
    std::string text = (data[0] & 1) ? rest : "https://halvorin.example/api/auth/oauth2/authorize?" + rest;
    auto url = halvorin::Url::parse(text);
    if (!url) return 0;

    auto request = halvorin::read_authorize_request(config, "notes", *url);
    if (!request.ok()) {
        (void)halvorin::to_string(request.error());
        return 0;
    }
    if (request->client_id != "notes" || request->response_type != "code" ||
        request->code_challenge_method != "S256" ||
        request->redirect_uri != halvorin::app_auth_redirect_uri(config.apps_domain, "notes")) {
        std::abort();
    }

    halvorin::PendingSignIns sign_ins;
    auto sequence = halvorin::add_pending_sign_in(sign_ins, "notes", *request, *url, 1);
    if (!sequence || halvorin::add_pending_sign_in(sign_ins, "notes", *request, *url, 1)) std::abort();
    if (!halvorin::take_pending_sign_in(sign_ins, "notes", *sequence) || !sign_ins.order.empty()) std::abort();

    auto callback = halvorin::read_auth_callback(config.apps_domain, "notes", *request, "code-1");
    if (!callback.ok() || callback->path() != halvorin::kAppAuthCallbackPath) std::abort();
    halvorin::QueryPairReader reader(*callback);
    auto state = halvorin::query_value(reader, "state");
    if (!state || *state != request->state) std::abort();
    return 0;
}
