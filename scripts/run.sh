#!/bin/sh
# Starts the installed app: scripts/run.sh <bundle-dir>
# Without a display, LUMORA_XVFB=1 runs it on a private Xvfb server.
set -eu
bundle=${1:-out/release/bundle}
bin="$bundle/bin/lumora"
if [ ! -x "$bin" ]; then
  echo "run.sh: no executable at $bin (build and install it first: make run)" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin"
fi

if [ "${LUMORA_XVFB:-}" != 1 ]; then
  cat >&2 <<MSG
run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run it on a virtual X server instead, either
  LUMORA_XVFB=1 $0 $bundle
or by hand:
  Xvfb :99 -screen 0 1920x1200x24 -nolisten tcp &
  DISPLAY=:99 $bin
MSG
  exit 1
fi

n=99
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT INT TERM
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
echo "run.sh: running on Xvfb display :$n (grab it with: DISPLAY=:$n import -window root shot.png)" >&2
status=0
DISPLAY=":$n" GSETTINGS_BACKEND=memory "$bin" || status=$?
exit "$status"
