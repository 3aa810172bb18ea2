# A release archive in the form the self-updater installs:
#   bin/halvorin-shell, share/halvorin/version
# and, with FRONT, bin/halvorin-shell-gui: then bin/halvorin-shell is FRONT,
# the small program people start, and BINARY the full shell it starts.
# Used by the release_archive target and by the update tests, so both make the
# same archive.
#
#   cmake -DBINARY=<program> [-DFRONT=<front program>] -DVERSION=<x.y.z> -DOUT=<archive>.tar.gz
#         [-DRELEASE=ON] [-DOBJCOPY=<objcopy>] [-DREADELF=<readelf>] -P release_archive.cmake
#
# The archive's programs carry no debug information: BINARY's goes, compressed,
# to <archive without .tar.gz>.debug beside it, which the program names by a
# GNU debuglink (and by its build id) for whoever keeps crash symbols.
#
# RELEASE=ON (the release_archive target) also insists that the program started
# reports VERSION when the self-updater probes it and that BINARY was built
# with debug information, so the kept symbols are worth keeping.
foreach(name BINARY VERSION OUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "release_archive.cmake needs -D${name}=...")
  endif()
endforeach()
if(NOT OUT MATCHES "\\.tar\\.gz$")
  message(FATAL_ERROR "the release archive's name must end in .tar.gz: ${OUT}")
endif()
foreach(tool OBJCOPY READELF)
  if(NOT ${tool})
    string(TOLOWER ${tool} program)
    find_program(${tool} ${program} REQUIRED)
  endif()
endforeach()

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${out}")
  endif()
endfunction()

set(started "${BINARY}")
if(FRONT)
  set(started "${FRONT}")
endif()
if(RELEASE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HALVORIN_PROBE=1 "${started}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE reported OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT reported STREQUAL VERSION)
    message(FATAL_ERROR "${started} reports version \"${reported}\" (exit ${status}), the archive would name ${VERSION}")
  endif()
  execute_process(COMMAND "${READELF}" --section-headers --wide "${BINARY}" OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES "\\.debug_info")
    message(FATAL_ERROR "${BINARY} carries no debug information: build releases with -DCMAKE_BUILD_TYPE=RelWithDebInfo")
  endif()
endif()

string(REGEX REPLACE "\\.tar\\.gz$" ".debug" debug_file "${OUT}")
get_filename_component(debug_name "${debug_file}" NAME)
set(tree "${OUT}.tree")
file(REMOVE_RECURSE "${tree}")
file(MAKE_DIRECTORY "${tree}/bin" "${tree}/share/halvorin")
set(program "${tree}/bin/halvorin-shell")
if(FRONT)
  run_or_fail("stripping the front program" "${OBJCOPY}" --strip-all "${FRONT}" "${program}")
  set(program "${tree}/bin/halvorin-shell-gui")
endif()
# The debuglink names the file as it lies beside the archive; objcopy takes
# the name from the path it is given, so the debug file is made in the tree.
run_or_fail("keeping the debug information" "${OBJCOPY}" --only-keep-debug --compress-debug-sections=zlib
            "${BINARY}" "${tree}/${debug_name}")
run_or_fail("stripping the program" "${OBJCOPY}" --strip-all "--add-gnu-debuglink=${tree}/${debug_name}"
            "${BINARY}" "${program}")
file(WRITE "${tree}/share/halvorin/version" "${VERSION}\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${OUT}" bin share
                WORKING_DIRECTORY "${tree}" RESULT_VARIABLE packed)
if(packed EQUAL 0)
  file(CHMOD "${tree}/${debug_name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RENAME "${tree}/${debug_name}" "${debug_file}")
endif()
file(REMOVE_RECURSE "${tree}")
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "could not write ${OUT}")
endif()
