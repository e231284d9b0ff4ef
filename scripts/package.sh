#!/usr/bin/env bash
# Builds Brelo's Debian package: a release build (BRELO_RELEASE) in a folder of its own, then
# cpack. The hosted services' settings come from the environment; a missing one stops the build
# (docs/deploy.md explains where each comes from):
#
#   BRELO_SUPABASE_URL=https://<ref>.supabase.co BRELO_SUPABASE_ANON_KEY=<anon key> \
#   BRELO_POWERSYNC_URL=https://<instance>.powersync.journeyapps.com \
#   BRELO_FIREBASE_PROJECT_ID=<project id> BRELO_FIREBASE_API_KEY=<web api key> \
#       scripts/package.sh [--build-dir DIR]
#
# BRELO_GEMINI_URL may name another generate-content service. The build folder defaults to
# build-package/; the last line of the output is the path of the .deb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-package"
while (($#)); do
    case "$1" in
    --build-dir) build="$(realpath -m "$2")"; shift 2 ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
    esac
done
cd "$root"

scripts/deps.sh

settings=()
for name in BRELO_SUPABASE_URL BRELO_SUPABASE_ANON_KEY BRELO_POWERSYNC_URL \
    BRELO_FIREBASE_PROJECT_ID BRELO_FIREBASE_API_KEY BRELO_GEMINI_URL; do
    # Always passed, so that a setting left out now is not taken from an earlier run.
    settings+=("-D$name=${!name:-}")
done
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DBRELO_RELEASE=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
    -DBRELO_DEPS_DIR="${BRELO_DEPS_DIR:-$root/.deps}" "${launcher[@]}" "${settings[@]}" >/dev/null
cmake --build "$build"

rm -f "$build"/brelo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/brelo_*.deb)
[[ -f "${debs[0]}" ]] || { echo "package: cpack made no .deb in $build" >&2; exit 1; }
echo "${debs[0]}"
