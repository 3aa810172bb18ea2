# Turns the default shortcut icon into a C++ source holding its bytes.
# Run with -DICON=... -DOUT=...
file(READ "${ICON}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")

set(text "// Generated from plugins/app-host/assets/default-icon.png at build time.\n")
string(APPEND text "#include <string_view>\n\n#include \"embedded_icon.hpp\"\n\n")
string(APPEND text "namespace halvorin::app_host::embedded {\n\n")
string(APPEND text "namespace {\nconstexpr unsigned char kIcon[${size}] = {\n    ${bytes}\n};\n}  // namespace\n\n")
string(APPEND text "std::string_view default_shortcut_icon() {\n")
string(APPEND text "    return {reinterpret_cast<const char*>(kIcon), sizeof kIcon};\n}\n")
string(APPEND text "\n}  // namespace halvorin::app_host::embedded\n")

if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
