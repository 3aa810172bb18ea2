/*
 * Turns the five characters markup reserves into entities in a single pass, so an ampersand it
 * writes is not escaped again: a&b gives a&amp;b, not a&amp;amp;b.
 */
#include "halvorin/framework/notifications.hpp"

namespace halvorin::framework {

std::string escape_notification_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace halvorin::framework
