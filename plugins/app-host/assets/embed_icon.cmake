# Turns the default shortcut icon into a C++ source holding its bytes.
# Run with -DICON=... -DOUT=...
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/generated_source.cmake)

cpp_char_items("${ICON}" bytes)
set(text "// Generated from plugins/app-host/assets/default-icon.png at build time.\n")
string(APPEND text "#include <string_view>\n\n#include \"embedded_icon.hpp\"\n\n")
string(APPEND text "namespace halvorin::app_host::embedded {\n\n")
string(APPEND text "namespace {\nconstexpr char kIcon[] = {\n    ${bytes}\n};\n}  // namespace\n\n")
string(APPEND text "std::string_view default_shortcut_icon() {\n")
string(APPEND text "    return {kIcon, sizeof kIcon};\n}\n")
string(APPEND text "\n}  // namespace halvorin::app_host::embedded\n")
write_if_changed("${OUT}" "${text}")
