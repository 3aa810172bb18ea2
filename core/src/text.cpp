#include "halvorin/core/text.hpp"

namespace halvorin {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace halvorin
