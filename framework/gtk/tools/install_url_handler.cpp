// Registers the shell as the person's handler of its URL schemes:
//   halvorin-install-url-handler <desktop id> <name> <program> <scheme>...
// The program's path is made absolute.

#include <cstdio>
#include <filesystem>

#include "halvorin/framework/gtk/url_handler.hpp"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <desktop id> <name> <program> <scheme>...\n", argv[0]);
        return 2;
    }
    halvorin::framework::gtk::UrlHandlerSpec desc;
    desc.desktop_id = argv[1];
    desc.name = argv[2];
    std::error_code ec;
    desc.executable = std::filesystem::absolute(argv[3], ec).lexically_normal();
    for (int i = 4; i < argc; ++i) desc.schemes.emplace_back(argv[i]);
    auto installed = halvorin::framework::gtk::install_url_handler(desc);
    if (!installed) {
        std::fprintf(stderr, "could not register the URL handler: %s\n", installed.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", installed->c_str());
    return 0;
}
