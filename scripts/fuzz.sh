#!/usr/bin/env bash
# Runs one fuzz target of the local backend under libFuzzer with AddressSanitizer, for a while.
#
#   scripts/fuzz.sh <target> [seconds] [--jobs N]   e.g. scripts/fuzz.sh fuzz_rest_query 600
#   scripts/fuzz.sh --list
#
# Builds the targets of tests/fuzz/devserver with clang in build-fuzz/ (clang and its fuzzing
# runtime are installed from Debian when missing, as root), starts from the target's corpus in
# tests/fuzz/corpus/<target>/ and keeps what it finds in build-fuzz/corpus/<target>/ (new
# inputs) and build-fuzz/findings/<target>/ (inputs that crash, with their reports). Prints
# libFuzzer's final statistics; exits non-zero when the target crashed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
targets=(fuzz_rest_query fuzz_json_body fuzz_auth_input fuzz_sync_request)

if [[ "${1:-}" == --list || $# -lt 1 ]]; then
    printf '%s\n' "${targets[@]}"
    [[ "${1:-}" == --list ]] && exit 0 || exit 2
fi
target="$1"
seconds="${2:-60}"
jobs=1
if [[ "${3:-}" == --jobs ]]; then jobs="${4:-1}"; fi
[[ " ${targets[*]} " == *" $target "* ]] || { echo "fuzz: unknown target $target" >&2; exit 2; }
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: seconds must be a whole number" >&2; exit 2; }

runtime=(/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
if ! command -v clang++ >/dev/null || [[ ! -e "${runtime[0]}" ]]; then
    ((EUID == 0)) || { echo "fuzz: clang with libFuzzer is missing; run as root to install it" >&2; exit 1; }
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends clang libclang-rt-dev 2>/dev/null ||
        apt-get install -y -qq --no-install-recommends clang "libclang-rt-$(clang --version |
            sed -n 's/.*version \([0-9]*\).*/\1/p' | head -n1)-dev"
fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root/tests/fuzz/devserver" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DBRELO_FUZZ_ENGINE=libfuzzer >/dev/null || { rm -f "$build/CMakeCache.txt"; exit 1; }
fi
if ! cmake --build "$build" --target "$target" -j"$(nproc)" >"$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log" >&2
    exit 1
fi

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
dict="$root/tests/fuzz/devserver/$target.dict"
options=(-max_total_time="$seconds" -print_final_stats=1 -max_len=65536 -timeout=10
    -rss_limit_mb=4096 -artifact_prefix="$findings/")
[[ -f "$dict" ]] && options+=(-dict="$dict")
if ((jobs > 1)); then options+=(-jobs="$jobs" -workers="$jobs"); fi
cd "$findings"
"$build/$target" "${options[@]}" "$corpus" "$root/tests/fuzz/corpus/$target"
