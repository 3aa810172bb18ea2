#pragma once
// The whole test network in one piece: certificates for the given hosts, the
// HTTPS server and the tunnel, and the GTK backend's test-only network setting
// that points web views at them.

#include <memory>
#include <string>
#include <vector>

#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/testing/test_network.hpp"

namespace halvorin::framework::testing {

struct TestSites {
    // Routes may be added on server.server() before the first request.
    static std::unique_ptr<TestSites> start(const std::vector<std::string>& hosts, std::string* failure = nullptr);

    gtk::TestNetwork network() const;

    TestCertificates certificates;
    std::unique_ptr<TlsTestServer> server;
    std::unique_ptr<ConnectTunnel> tunnel;

private:
    explicit TestSites(TestCertificates c) : certificates(std::move(c)) {}
};

}  // namespace halvorin::framework::testing
