// Small state files read at start: the "handoff" token, the "app-account" id and
// the launcher-update "state.json". The same bytes go to each reader; what a
// reader accepts must come back the same when written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "halvorin/core/broker.hpp"
#include "halvorin/core/launcher_update.hpp"
#include "halvorin/core/links.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;
using halvorin::fuzz::scratch_folder;

void write_state_file(std::string_view text) {
    std::ofstream out(scratch_folder() / "state.json", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void check_update_state(std::string_view text) {
    write_state_file(text);
    const auto state = halvorin::read_update_state(scratch_folder(), "k");
    check(state.keys == "k");
    const auto written = halvorin::update_state_text(state);
    write_state_file(written);
    check(halvorin::update_state_text(halvorin::read_update_state(scratch_folder(), "k")) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 128 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto token = halvorin::parse_handoff_token(text);
    const auto value = halvorin::check_handoff_token(text, 1'700'000'000'123);
    check(token.has_value() == value.has_value());
    if (value) check(value->token == text && value->stored_at_ms == 1'700'000'000'123);

    if (auto id = halvorin::check_account_id(text); id.ok()) {
        check(id->has_value() && **id == text);
        check(halvorin::scoped_account_id(**id, "notes")->size() == 64);
    }

    check_update_state(text);
    return 0;
}
