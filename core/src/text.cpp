/*
 * Lowercases ASCII text and splits text at a separator.
 */
#include "halvorin/core/text.hpp"

namespace halvorin {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The pieces are views into the caller's text, which must outlive them. Empty pieces are kept:
// "a,,b" gives three.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace halvorin
