# Turns every file under the site folder into a C++ table of (path, bytes).
# Run with -DSITE_DIR=... -DOUT=...
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/generated_source.cmake)

file(GLOB_RECURSE files RELATIVE "${SITE_DIR}" "${SITE_DIR}/*")
list(SORT files)
set(text "// Generated from sample/service/site at build time; edit those files.\n")
string(APPEND text "#include \"site_files.hpp\"\n\nnamespace halvorin::sample {\n\nnamespace {\n")
set(index 0)
set(rows "")
foreach(name IN LISTS files)
  cpp_char_items("${SITE_DIR}/${name}" bytes)
  string(APPEND text "constexpr char file${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND rows "    {\"${name}\", std::string_view(file${index}, sizeof file${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "}  // namespace\n\nconst std::vector<SiteFile>& site_files() {\n")
string(APPEND text "    static const std::vector<SiteFile> files = {\n${rows}    };\n    return files;\n}\n")
string(APPEND text "\n}  // namespace halvorin::sample\n")

write_if_changed("${OUT}" "${text}")
