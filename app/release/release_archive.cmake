# A release archive in the form the self-updater installs:
#   bin/halvorin-shell, share/halvorin/version
# Used by the release_archive target and by the update tests, so both make the
# same archive.
#
#   cmake -DBINARY=<program> -DVERSION=<x.y.z> -DOUT=<archive> -P release_archive.cmake
foreach(name BINARY VERSION OUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "release_archive.cmake needs -D${name}=...")
  endif()
endforeach()

set(tree "${OUT}.tree")
file(REMOVE_RECURSE "${tree}")
file(MAKE_DIRECTORY "${tree}/bin" "${tree}/share/halvorin")
# -E copy keeps the program's permissions.
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy "${BINARY}" "${tree}/bin/halvorin-shell"
                RESULT_VARIABLE copied)
if(NOT copied EQUAL 0)
  message(FATAL_ERROR "could not copy ${BINARY}")
endif()
file(WRITE "${tree}/share/halvorin/version" "${VERSION}\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${OUT}" bin share
                WORKING_DIRECTORY "${tree}" RESULT_VARIABLE packed)
file(REMOVE_RECURSE "${tree}")
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "could not write ${OUT}")
endif()
