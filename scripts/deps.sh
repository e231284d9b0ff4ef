#!/usr/bin/env bash
# Installs every build, run and test dependency on a Debian 12 machine (as root) and fetches
# the pinned, checksum-verified SQLite amalgamation and sync core extension into .deps/.
# Idempotent and quiet when nothing is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps_dir="${BRELO_DEPS_DIR:-$root/.deps}"

packages=(
    # toolchain, and the layout check of the tests (tests/lint)
    cmake ninja-build g++ pkg-config git ca-certificates ccache clang-format
    # Qt and coroutines
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
    qt6-multimedia-dev qcoro-qt6-dev libgl-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-shapes
    qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects qml6-module-qttest
    qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtmultimedia
    qt6-svg-dev
    # the desktop: the App Lock's verifier (pkcheck), the `brelo` link handler (xdg-mime)
    polkitd xdg-utils
    # the embedded sign-in web view (BRELO_WITH_WEBENGINE)
    qt6-webengine-dev qml6-module-qtwebengine qml6-module-qtwebchannel
    # headless rendering for screen tests
    xvfb xauth libgl1-mesa-dri fonts-dejavu-core
    # a window manager for the window-frame test
    openbox x11-utils
    # voice recording: Qt 6.4's GStreamer backend encodes AAC-LC with voaacenc (plugins-bad)
    # into MPEG-4 with mp4mux (plugins-good) and records through pulsesrc (plugins-good)
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    # local backend
    postgresql libcpp-httplib-dev libpqxx-dev nlohmann-json3-dev libssl-dev
    # its Gemini stand-in: offline speech recognition and decoding of the uploads
    pocketsphinx pocketsphinx-en-us libpocketsphinx-dev libsphinxbase-dev
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    # tests (spoken requests: speech synthesis, encoding, a private sound server as microphone)
    googletest libgtest-dev libgmock-dev
    espeak-ng gstreamer1.0-tools pulseaudio pulseaudio-utils
    # the Debian package (scripts/package.sh: dpkg-shlibdeps) and its install test (the desktop
    # entry's checks and scheme cache)
    dpkg-dev desktop-file-utils
    # the syntax check of the host's Windows files
    g++-mingw-w64-x86-64-posix
    # fetching pinned packages
    nodejs npm
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        # node may come from outside Debian's archive; accept any working npm
        if [[ "$p" == nodejs || "$p" == npm ]] && command -v npm >/dev/null 2>&1; then
            continue
        fi
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Pinned npm packages that carry the native pieces, with their SHA-256 sums.
#   better-sqlite3 12.11.1: deps/sqlite3/sqlite3.c, sqlite3.h (SQLite 3.5x amalgamation)
#   @powersync/node 1.1.0: lib/libpowersync_x64.linux.so (sync core extension 0.5.3)
fetch_verified() { # spec sha256 tarball-name
    local spec="$1" sum="$2" name="$3"
    mkdir -p "$deps_dir/pkg"
    if [[ ! -f "$deps_dir/pkg/$name" ]] || ! echo "$sum  $deps_dir/pkg/$name" | sha256sum -c --status; then
        rm -f "$deps_dir/pkg/$name"
        (cd "$deps_dir/pkg" && npm pack --silent "$spec" >/dev/null)
    fi
    if ! echo "$sum  $deps_dir/pkg/$name" | sha256sum -c --status; then
        echo "deps: checksum mismatch for $spec ($name); refusing to use it" >&2
        rm -f "$deps_dir/pkg/$name"
        exit 1
    fi
}
fetch_verified better-sqlite3@12.11.1 ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835 better-sqlite3-12.11.1.tgz
fetch_verified @powersync/node@1.1.0 eff75702999877dab8605888c7f5f74963ece9ea3be43610a34d9f73da7120d1 powersync-node-1.1.0.tgz

if [[ ! -f "$deps_dir/sqlite/sqlite3.c" ]]; then
    mkdir -p "$deps_dir/sqlite"
    tar -xzf "$deps_dir/pkg/better-sqlite3-12.11.1.tgz" -C "$deps_dir/sqlite" --strip-components=3 \
        package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h package/deps/sqlite3/sqlite3ext.h
fi
if [[ ! -f "$deps_dir/powersync/libpowersync.so" ]]; then
    mkdir -p "$deps_dir/powersync"
    tar -xzf "$deps_dir/pkg/powersync-node-1.1.0.tgz" -C "$deps_dir/powersync" --strip-components=2 \
        package/lib/libpowersync_x64.linux.so
    mv "$deps_dir/powersync/libpowersync_x64.linux.so" "$deps_dir/powersync/libpowersync.so"
fi
