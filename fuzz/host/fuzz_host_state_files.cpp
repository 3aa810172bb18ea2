// The app host's state files read at set-up: "grants.json", "handoff" and
// "app-account". The same bytes go to each reader, from memory and from a file;
// whatever a reader keeps must come back the same when written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "halvorin/app_host/grants.hpp"
#include "halvorin/app_host/state_files.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/utf8.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;
using halvorin::fuzz::scratch_folder;

using namespace halvorin;
using namespace halvorin::app_host;

// What `read` gives for the file `name` holding `text`. A new file each time:
// truncating one in place is much slower on some file systems.
template <class Read>
auto through_file(std::string_view name, std::string_view text, Read read) {
    const auto path = scratch_folder() / name;
    {
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto value = read(path);
    std::filesystem::remove(path);
    return value;
}

void check_grants(std::string_view text) {
    const GrantsMap grants = grants_from_text(text);
    for (const auto& [key, state] : grants) {
        check(check_slug(key.first) == key.first);
        check(grant_state_text(state) == "granted" || grant_state_text(state) == "denied");
    }
    const std::string written = grants_file_text(grants);
    check(grants_from_text(written) == grants);

    const GrantsMap loaded = through_file(kGrantsFile, text, load_grants);
    check(loaded == (utf8::is_valid(text) && text.size() <= kMaxGrantsFileBytes ? grants : GrantsMap{}));
}

void check_handoff(std::string_view text) {
    const auto slot = parse_handoff_text(text);
    if (slot) {
        check(!slot->token.empty() && slot->token.find(' ') == std::string::npos);
        check(parse_handoff_text(slot->token + " " + std::to_string(slot->stored_at_ms)) == slot);
    }
    const auto from_file = through_file(kHandoffFile, text, read_handoff_file);
    if (text.size() <= kMaxHandoffFileBytes && utf8::is_valid(text)) check(from_file == slot);
    else check(!from_file);
}

void check_account(std::string_view text) {
    const AccountSlot account = parse_account_text(text);
    if (account.kind == AccountSlot::Kind::Id) check(parse_account_text(account.id) == account);
    if (account.kind == AccountSlot::Kind::SignedOut) check(parse_account_text("-") == account);
    const AccountSlot from_file = through_file(kAccountFile, text, read_account_file);
    if (text.size() <= kMaxAccountFileBytes && utf8::is_valid(text)) check(from_file == account);
    else check(from_file == AccountSlot::not_known());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_grants(text);
    check_handoff(text);
    check_account(text);
    return 0;
}
