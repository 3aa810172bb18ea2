#!/usr/bin/env bash
# Runs a command on a private headless Wayland compositor (weston) with no X
# display, as on a Wayland desktop without X, and stops the compositor after it.
# The command sees the compositor as a desktop session shows its own: a runtime
# folder of its own and WAYLAND_DISPLAY naming the socket inside it.
#   under_weston.sh COMMAND [ARGUMENTS…]   ends with the command's status
set -uo pipefail
if ! command -v weston >/dev/null; then
  echo "weston is not installed (scripts/setup installs it)" >&2
  exit 1
fi
runtime=$(mktemp -d "${TMPDIR:-/tmp}/halvorin-weston.XXXXXX")
chmod 700 "$runtime"
socket=wayland-halvorin
# The pixman renderer draws on the processor; --debug lets weston's own
# screenshooter take the screen.
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman --debug --no-config \
  --socket="$socket" --width=1280 --height=1024 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
stop() {
  kill "$weston" 2>/dev/null
  wait "$weston" 2>/dev/null
  rm -rf "$runtime"
}
trap stop EXIT
for _ in $(seq 200); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston" 2>/dev/null || break
  sleep 0.05
done
if [ ! -S "$runtime/$socket" ]; then
  echo "weston did not start:" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi
# In the background, so that a stop asked of this script reaches the command
# and the compositor both.
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" "$@" &
command=$!
trap 'kill "$command" 2>/dev/null; exit 143' TERM INT
wait "$command"
