#pragma once
// The whole test network in one piece: certificates for the given hosts, the
// HTTPS server and the tunnel, and the GTK backend's test-only network setting
// that points web views at them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/testing/test_network.hpp"

namespace halvorin::framework::testing {

struct TestSites {
    // Routes may be added on server.server() before the first request.
    // The certificates go to a temporary folder, or to `folder` (which must not
    // exist yet); the tunnel's refusals go to `on_refused` from the start.
    static std::unique_ptr<TestSites> start(const std::vector<std::string>& hosts, std::string* failure = nullptr,
                                            const std::optional<std::filesystem::path>& folder = std::nullopt,
                                            std::function<void(const std::string& line)> on_refused = {});

    gtk::TestNetwork network() const;

    TestCertificates certificates;
    std::unique_ptr<TlsTestServer> server;
    std::unique_ptr<ConnectTunnel> tunnel;

private:
    explicit TestSites(TestCertificates c) : certificates(std::move(c)) {}
};

}  // namespace halvorin::framework::testing
