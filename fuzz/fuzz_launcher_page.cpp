// The launcher file checks on arbitrary content: the page rules, the text rule,
// and the path rule on a short prefix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/launcher_update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvorin;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string sha = sha256_hex(bytes);

    const auto page = check_launcher_file(FileEntry{"index.html", size, sha}, bytes);
    if (!page && page.error() != LauncherUpdateError::Content) __builtin_trap();
    const auto text = check_launcher_file(FileEntry{"app.js", size, sha}, bytes);
    if (!text && text.error() != LauncherUpdateError::Content) __builtin_trap();

    (void)launcher_file_kind(bytes.substr(0, 200));
    (void)trim_start_blank(bytes);
    return 0;
}
