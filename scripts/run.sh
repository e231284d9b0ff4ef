#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and opens the application against the local
# backend: dependencies, build, the local backend, then the `brelo` program. Without a display
# (no $DISPLAY or $WAYLAND_DISPLAY) the window opens on a virtual X server. The backend keeps
# running after the window closes; scripts/backend-down.sh stops it.
#
#   scripts/run.sh [arguments for brelo...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BRELO_BUILD_DIR:-$root/build}"
cd "$root"

scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target brelo app devserver

scripts/backend-up.sh --build-dir "$build" >/dev/null

program="$build/bin/brelo"
# The sign-in web view's browser engine refuses to start as root with its sandbox on; as root
# (the fresh-machine case) it runs without it. As any other user the sandbox stays.
if ((EUID == 0)); then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
[[ -x "$program" ]] || { echo "run: $program was not built" >&2; exit 1; }
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@"
fi
exec "$program" "$@"
