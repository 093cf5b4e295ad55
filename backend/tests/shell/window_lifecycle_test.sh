#!/usr/bin/env bash
# The reelkite executable as a user starts it:
#   1. with no display at all it ends with status 101 and exactly one message on standard error;
#      an unknown flag ends it with status 2; --no-window prints only the UI address and ends
#      with status 0 on SIGTERM;
#   2. in a virtual X display its window "ReelKite" appears and is drawn (a screenshot is kept in
#      the work folder), and asking it to close ends the process with status 0.
# usage: window_lifecycle_test.sh <reelkite> <rk_close_window> <work folder>
set -euo pipefail
exe=$1
closer=$2
work=$3
mkdir -p "$work"

if [[ "${4:-}" != "--inside-display" ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"

  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY WAYLAND_DISPLAY= XDG_RUNTIME_DIR="$tmp/run" \
    "$exe" >"$tmp/out" 2>"$tmp/err" || status=$?
  if [[ $status -ne 101 ]]; then
    echo "without a display: exit status $status, expected 101"; cat "$tmp/err"; exit 1
  fi
  if [[ $(wc -l <"$tmp/err") -ne 1 || -s "$tmp/out" ]]; then
    echo "without a display: expected one message on standard error, got:"; cat "$tmp/err"
    exit 1
  fi
  echo "without a display: $(cat "$tmp/err")"

  status=0
  "$exe" --no-such-flag 2>"$tmp/err" || status=$?
  [[ $status -eq 2 ]] || { echo "unknown flag: exit status $status, expected 2"; exit 1; }

  # Without a window: one address line on standard output, then a clean end on SIGTERM.
  "$exe" --no-window >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 1 100); do [[ -s "$tmp/out" ]] && break; sleep 0.1; done
  if ! grep -Eq '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$' "$tmp/out"; then
    echo "--no-window printed:"; cat "$tmp/out" "$tmp/err"; kill "$pid"; exit 1
  fi
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [[ $status -eq 0 ]] || { echo "--no-window: exit status $status after SIGTERM"; exit 1; }
  [[ $(wc -l <"$tmp/out") -eq 1 ]] || { echo "--no-window: more than one line"; exit 1; }

  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$exe" "$closer" "$work" --inside-display
fi

# Inside the virtual display.
"$exe" 2>"$work/reelkite.stderr" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^ReelKite$' | head -n 1) || {
  echo "the window did not appear"; cat "$work/reelkite.stderr"; kill "$pid"; exit 1
}
sleep 3  # let the page load and paint
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ $WIDTH -eq 1280 && $HEIGHT -eq 820 ]] || echo "note: window is ${WIDTH}x${HEIGHT}"
ffmpeg -loglevel error -y -f x11grab -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" \
  -frames:v 1 "$work/window.png"
[[ -s "$work/window.png" ]] || { echo "no screenshot"; exit 1; }

"$closer" "$window"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the process did not end after its window was asked to close"; kill "$pid"; exit 1
fi
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || { echo "closing the window: exit status $status, expected 0"; exit 1; }
echo "window ${WIDTH}x${HEIGHT} drawn to $work/window.png and closed with status 0"
