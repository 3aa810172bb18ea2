# Turns the page scripts into a C++ source: one function per script giving its
# text (the final line break dropped). Run with -DSCRIPTS_DIR=... -DOUT=...
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/generated_source.cmake)

set(names account descriptor bridge signing_in_badge signing_in_badge_removal back_hook)
set(functions account_script_template descriptor_script_template bridge_script_template
    signing_in_badge_script signing_in_badge_removal_script back_hook_script)
set(delimiter "HALVORIN_JS")

set(text "// Generated from plugins/app-host/scripts/*.js at build time; edit those files.\n")
string(APPEND text "#include <string_view>\n\n#include \"embedded_scripts.hpp\"\n\n")
string(APPEND text "namespace halvorin::app_host::embedded {\n")
foreach(name function IN ZIP_LISTS names functions)
  file(READ "${SCRIPTS_DIR}/${name}.js" source)
  string(REGEX REPLACE "\n$" "" source "${source}")
  string(FIND "${source}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.js holds the raw-string delimiter")
  endif()
  string(APPEND text "\nstd::string_view ${function}() {\n")
  string(APPEND text "    static constexpr std::string_view text = R\"${delimiter}(${source})${delimiter}\";\n")
  string(APPEND text "    return text;\n}\n")
endforeach()
string(APPEND text "\n}  // namespace halvorin::app_host::embedded\n")

write_if_changed("${OUT}" "${text}")
