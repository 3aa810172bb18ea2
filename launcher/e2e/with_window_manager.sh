#!/usr/bin/env bash
# Runs a command with a window manager on the display (evilwm): flows that
# need one, such as a window going fullscreen, which only a window manager does.
#   with_window_manager.sh COMMAND [ARGUMENTS…]   ends with the command's status
set -uo pipefail
evilwm -fn fixed >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null' EXIT
# It manages the screen once it names itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  kill -0 "$wm" 2>/dev/null || { echo "evilwm did not start (scripts/setup installs it)" >&2; exit 1; }
  sleep 0.05
done
"$@"
