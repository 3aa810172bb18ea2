# Writes a launcher build of the size of the shipped one (439 files, about
# 2.5 MB) for the embedded-table benchmarks: cmake -DOUT=<folder> -P this file.
file(REMOVE_RECURSE ${OUT})
file(WRITE ${OUT}/index.html
  "<!doctype html><html><head><meta charset=\"utf-8\"><title>Halvorin</title>"
  "<script type=\"module\" src=\"/assets/index.js\"></script></head><body><div id=\"root\"></div></body></html>")
file(WRITE ${OUT}/launcher-build.json "{\"sequence\":1795581396}")
file(WRITE ${OUT}/assets/index.js "export const ready = true;\n")
foreach(i RANGE 1 435)
  math(EXPR size "(${i} * 37) % 160 + 20")
  string(REPEAT "export function f${i}_x(a, b) { return a * ${i} + b - ${size}; }\n" ${size} body)
  if(i LESS 400)
    file(WRITE ${OUT}/assets/chunk-${i}.js "${body}")
  else()
    file(WRITE ${OUT}/assets/style-${i}.css ".c${i} { margin: ${i}px; }\n${size}")
  endif()
endforeach()
