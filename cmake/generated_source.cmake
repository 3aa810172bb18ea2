# Helpers for the build-time scripts (cmake -P) that write generated sources.

# Writes a file only when its content differs, so nothing downstream rebuilds.
function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# A file's bytes as the items of a C++ char array initializer, sixteen a line.
function(cpp_char_items path out_var)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," items "${hex}")
  string(REPEAT "'\\\\x..'," 16 line)  # CMake's regular expressions have no {16}
  string(REGEX REPLACE "(${line})" "\\1\n    " items "${items}")
  set(${out_var} "${items}" PARENT_SCOPE)
endfunction()
