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
[[ -x "$program" ]] || { echo "run: $program was not built" >&2; exit 1; }

# The desktop entry of this build's program, for the user: its icon, and the opener of
# `brelo://` links (xdg-open 'brelo://add?item=eggs' adds eggs in the running window).
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
# (Spaces, quotes, escapes and field codes of a desktop entry's Exec line, which xdg-open does
# not all undo, and sed's own specials.)
unsafe='[[:space:]"`$\\|&%]'
if [[ "$program" =~ $unsafe ]]; then
    echo "run: the build folder's path cannot go into a desktop entry; brelo:// links stay unregistered" >&2
else
    mkdir -p "$data_home/applications"
    sed -e "s|@BRELO_DESKTOP_EXEC@|$program|" -e "s|@BRELO_DESKTOP_TRYEXEC@|$program|" \
        host/linux/org.brelo.Brelo.desktop.in >"$data_home/applications/org.brelo.Brelo.desktop"
    for size in 16 24 32 48 64 128 256 512; do
        install -D -m 644 "host/icons/org.brelo.Brelo-$size.png" \
            "$data_home/icons/hicolor/${size}x${size}/apps/org.brelo.Brelo.png"
    done
    xdg-mime default org.brelo.Brelo.desktop x-scheme-handler/brelo
    update-desktop-database -q "$data_home/applications" 2>/dev/null || true
fi
# The App Lock's polkit action (the user's own password or fingerprint opens the lock).
policy=/usr/share/polkit-1/actions/org.brelo.Brelo.policy
if ! cmp -s platform/local_auth/org.brelo.Brelo.policy "$policy"; then
    if ((EUID == 0)); then
        install -D -m 644 platform/local_auth/org.brelo.Brelo.policy "$policy"
    else
        echo "run: the App Lock needs its polkit action: sudo install -D -m 644 $root/platform/local_auth/org.brelo.Brelo.policy $policy" >&2
    fi
fi

# The sign-in web view's browser engine refuses to start as root with its sandbox on; as root
# (the fresh-machine case) it runs without it. As any other user the sandbox stays.
if ((EUID == 0)); then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@"
fi
exec "$program" "$@"
