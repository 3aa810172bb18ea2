#!/usr/bin/env bash
# Runs a command on an X display of its own and stops the server after it.
# Xvfb picks a free display number itself, so tests started together never
# share one or race for one. Tests that type keys, size windows or check which
# window has the focus run this way: no window of another test can take the
# focus or vanish under a search of the display's windows. As xvfb-run does,
# the display takes only clients that hold a fresh cookie kept in the
# temporary folder, so no other user can watch or type into a test that
# signs in and holds tokens.
#   own_display.sh COMMAND [ARGUMENTS…]   ends with the command's status
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/halvorin-display.XXXXXX")
export XAUTHORITY="$dir/Xauthority"
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
# The server reads every cookie in the file at start, whatever display it names;
# clients look theirs up by number, added once the number is known.
if ! xauth -q -f "$XAUTHORITY" add ":0" MIT-MAGIC-COOKIE-1 "$cookie" 2>"$dir/xauth.log"; then
  echo "xauth could not make the display's cookie:" >&2
  cat "$dir/xauth.log" >&2
  rm -rf "$dir"
  exit 1
fi
# Xvfb writes the number, then a newline, once it takes connections. It never
# resets when its last client leaves: a test's short-lived client (xwininfo)
# leaving just as the program under test connects would have that connection
# refused while the server starts over.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$XAUTHORITY" 3>"$dir/number" \
  >"$dir/xvfb.log" 2>&1 &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
# Up to a minute: a loaded machine starts it slowly.
for _ in $(seq 1200); do
  [ "$(wc -l <"$dir/number" 2>/dev/null || echo 0)" -ge 1 ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
number=$(head -n 1 "$dir/number")
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
# In the background, so that a stop asked of this script reaches the command.
DISPLAY=":$number" "$@" &
command=$!
trap 'kill "$command" 2>/dev/null; exit 143' TERM INT
wait "$command"
