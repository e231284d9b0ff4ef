#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite:
# dependencies, build, local backend, every CTest test (screen tests under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BRELO_BUILD_DIR:-$root/build}"
cd "$root"

scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELO_WERROR=ON >/dev/null
cmake --build "$build"

backend_started=0
if [[ -x scripts/backend-up.sh ]]; then
    scripts/backend-up.sh --build-dir "$build" >/dev/null
    backend_started=1
fi
stop_backend() { ((backend_started)) && scripts/backend-down.sh >/dev/null 2>&1 || true; }
trap stop_backend EXIT

xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build" --output-on-failure --timeout 900 "$@"
