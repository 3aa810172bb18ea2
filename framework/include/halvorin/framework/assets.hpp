#pragma once
// Pages built into the program, served under the framework's asset origin
// (halvorin-asset://localhost) with a content-security policy.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorin::framework {

inline constexpr std::string_view kAssetScheme = "halvorin-asset";
inline constexpr std::string_view kAssetOrigin = "halvorin-asset://localhost";
inline constexpr std::string_view kIpcScheme = "halvorin-ipc";
inline constexpr std::string_view kIpcOrigin = "halvorin-ipc://localhost";

// The table of built-in files. Paths begin with "/" and compare exactly.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual std::optional<std::string> get(std::string_view path) const = 0;
    // Script hashes ("'sha256-…'") that script-src allows on this page.
    virtual std::vector<std::string> script_hashes(std::string_view path) const { (void)path; return {}; }
};

// A provider over an in-memory map (tests, small tables).
class MapAssetProvider : public AssetProvider {
public:
    explicit MapAssetProvider(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    std::optional<std::string> get(std::string_view path) const override;

private:
    std::map<std::string, std::string> files_;
};

struct AssetConfig {
    std::shared_ptr<const AssetProvider> provider;
    std::map<std::string, std::string> csp;  // directive → sources
};

// Content type chosen by the file's extension; "application/octet-stream" otherwise.
std::string_view content_type_for(std::string_view path);
// The policy text of a page: directives in name order, script-src with the hashes added.
std::string content_security_policy(const std::map<std::string, std::string>& csp,
                                    const std::vector<std::string>& script_hashes);
// The asset URL of a built-in page path ("index.html" → "halvorin-asset://localhost/index.html").
std::string asset_url(std::string_view path);
// Whether a URL is on the asset origin.
bool is_asset_url(std::string_view url);

}  // namespace halvorin::framework
