# Fills DIST_DIR with the launcher's files and its generated build files.
# Called by the launcher_dist target: cmake -DSOURCE_DIR=… -DDIST_DIR=… -P dist.cmake
cmake_minimum_required(VERSION 3.25)

set(sources)
foreach(pattern IN LISTS PATTERNS)
  file(GLOB found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${pattern})
  list(APPEND sources ${found})
endforeach()
list(REMOVE_DUPLICATES sources)
list(SORT sources)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/generated_source.cmake)

foreach(path IN LISTS sources)
  get_filename_component(dir ${DIST_DIR}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${SOURCE_DIR}/${path} ${DIST_DIR}/${path} ONLY_IF_DIFFERENT)
endforeach()

# The build's time: the last commit touching launcher/, else the newest source.
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct:%H -- .
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_failed ERROR_QUIET)
if(NOT git_failed AND commit MATCHES "^([0-9]+):([0-9a-f]+)$")
  set(sequence ${CMAKE_MATCH_1})
  string(SUBSTRING ${CMAKE_MATCH_2} 0 12 revision)
else()
  set(sequence 0)
  foreach(path IN LISTS sources)
    file(TIMESTAMP ${SOURCE_DIR}/${path} stamp "%s" UTC)
    if(stamp GREATER sequence)
      set(sequence ${stamp})
    endif()
  endforeach()
  set(revision 000000000000)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${sequence})
string(TIMESTAMP day "%Y%m%d" UTC)
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%S.000Z" UTC)

# halvorin-boot.js: the frozen build configuration.
set(analytics "")
if(NOT ANALYTICS_KEY STREQUAL "")
  set(analytics ",\n  \"analytics\": {\"key\": \"${ANALYTICS_KEY}\", \"host\": \"${BEACON_ORIGIN}\"}")
endif()
set(HALVORIN_APP_CONFIG "{
  \"slug\": \"home\",
  \"buildId\": \"${day}-${revision}\",
  \"sdkVersion\": \"1.0.0\",
  \"apiOrigin\": \"${API_ORIGIN}\",
  \"authOrigin\": \"${WEB_ORIGIN}\",
  \"env\": \"production\",
  \"landingUrl\": \"${WEB_ORIGIN}/home\",
  \"sw\": false${analytics},
  \"name\": \"Halvorin\",
  \"embed\": false,
  \"userApp\": false,
  \"icon\": \"/icon-192.png\",
  \"notify\": true
}")
file(READ ${SOURCE_DIR}/halvorin-boot.js.in boot)
string(CONFIGURE "${boot}" boot @ONLY)
write_if_changed(${DIST_DIR}/halvorin-boot.js "${boot}")

# app.json: the build record; every file but the two build records.
set(files ${sources} halvorin-boot.js)
list(SORT files)
set(listed "")
foreach(path IN LISTS files)
  if(NOT listed STREQUAL "")
    string(APPEND listed ",")
  endif()
  string(APPEND listed "\n    \"${path}\"")
endforeach()
write_if_changed(${DIST_DIR}/app.json "{
  \"slug\": \"home\",
  \"buildId\": \"${day}-${revision}\",
  \"sdkVersion\": \"1.0.0\",
  \"files\": [${listed}
  ],
  \"onDemand\": [],
  \"createdAt\": \"${created}\"
}
")
write_if_changed(${DIST_DIR}/launcher-build.json "{\"sequence\": ${sequence}}\n")

# Files that left the sources leave the folder too.
file(GLOB_RECURSE present RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
set(wanted ${files} app.json launcher-build.json)
foreach(path IN LISTS present)
  if(NOT path IN_LIST wanted)
    file(REMOVE ${DIST_DIR}/${path})
  endif()
endforeach()
