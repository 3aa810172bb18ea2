// The self-updater's small inputs: the update endpoint's answer, read for a
// running 0.3.4 that once rolled back 0.3.6, and the same bytes as its
// "install-state.json". An offered update is a greater release, never rolled
// back, with an https URL; a kept state comes back the same when written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "halvorin/app/self_updater.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/url.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;
using halvorin::fuzz::scratch_folder;

namespace fs = std::filesystem;
using namespace halvorin;

void check_answer(std::string_view body) {
    const VersionTriple running{0, 3, 4};
    auto answer = app::read_endpoint_answer(body, running, {"0.3.6"});
    if (!answer || !*answer) return;
    const auto& update = **answer;
    auto version = parse_version(update.version);
    check(version && running < *version && update.version != "0.3.6");
    auto url = Url::parse(update.url);
    check(url && url->scheme() == "https" && url->href() == update.url);
}

void check_install_state(std::string_view text) {
    const fs::path file = scratch_folder() / "install-state.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const app::InstallState state = app::read_install_state(scratch_folder());
    check(state.boots >= 0 && state.boots <= 1000);
    check(!state.pending || parse_version(*state.pending));
    // The writer syncs to disk: only states read from the text are written back.
    if (state != app::InstallState{}) {
        check(app::write_install_state(scratch_folder(), state).ok());
        check(app::read_install_state(scratch_folder()) == state);
    }
    fs::remove(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 128 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_answer(text);
    check_install_state(text);
    return 0;
}
