#!/usr/bin/env bash
# First paint of the launcher served from an installed launcher update against
# the built-in pages: runs of launcher_paint_bench taken in turn, each run's
# median launcher-window time, and the median ratio update / built-in.
#
#   xvfb-run -a dbus-run-session -- launcher/bench/update_paint_bench.sh <build> [runs] [pairs]
set -euo pipefail
build=${1:?build folder}
runs=${2:-7}
pairs=${3:-5}
bench="$build/launcher/launcher_paint_bench"
ms() { "$bench" "$pairs" "$build/launcher-dist" "$@" 2>/dev/null | sed -n 's/^launcher window median \([0-9.]*\) ms$/\1/p'; }
ratios=()
for ((i = 1; i <= runs; i++)); do
  plain=$(ms)
  update=$(ms update)
  ratio=$(awk -v a="$update" -v b="$plain" 'BEGIN { printf "%.3f", a / b }')
  echo "run $i: built-in $plain ms, update $update ms, ratio $ratio"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "first paint, update / built-in: median %.3fx (min %.3f, max %.3f, %d runs)\n", v[int((NR + 1) / 2)], v[1], v[NR], NR }'
