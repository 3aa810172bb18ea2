/*
 * Starts the test network in the order its parts depend on: certificates, then the server that
 * loads them, then the tunnel, which needs the server's port. A failed step returns null, and the
 * parts already made are torn down with the object.
 */
#include "halvorin/framework/testing/sites.hpp"

#include <set>

namespace halvorin::framework::testing {

std::unique_ptr<TestSites> TestSites::start(const std::vector<std::string>& hosts, std::string* failure,
                                            const std::optional<std::filesystem::path>& folder,
                                            std::function<void(const std::string& line)> on_refused) {
    auto certificates = TestCertificates::make(hosts, failure, folder);
    if (!certificates) return nullptr;
    std::unique_ptr<TestSites> sites(new TestSites(std::move(*certificates)));
    sites->server = std::make_unique<TlsTestServer>(sites->certificates);
    if (!sites->server->start()) {
        if (failure) *failure = "the test server did not start";
        return nullptr;
    }
    sites->tunnel = std::make_unique<ConnectTunnel>(std::set<std::string>(hosts.begin(), hosts.end()),
                                                    sites->server->port());
    // Before start, since the tunnel's threads read the listener without a lock.
    sites->tunnel->on_refused(std::move(on_refused));
    if (!sites->tunnel->start()) {
        if (failure) *failure = "the tunnel did not start";
        return nullptr;
    }
    return sites;
}

gtk::TestNetwork TestSites::network() const {
    gtk::TestNetwork network;
    network.proxy_url = tunnel->proxy_url();
    // One certificate names every host, so each host is paired with the same file.
    for (const auto& host : certificates.hosts()) network.certificates.emplace_back(host, certificates.server_pem());
    return network;
}

}  // namespace halvorin::framework::testing
