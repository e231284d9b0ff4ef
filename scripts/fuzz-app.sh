#!/usr/bin/env bash
# Fuzzes the application's parsers of outside input with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: installs clang and its fuzzing runtime (Debian packages) when
# missing, builds tests/fuzz/app on its own with clang into a build folder, and runs each chosen
# target for the given time, starting from its committed corpus. New inputs that reach new code
# go to the work folder's corpus (copy them into tests/fuzz/app/corpus/<target>/ to keep them);
# a crash leaves its input there as crash-* and makes the script fail.
#
#   scripts/fuzz-app.sh [--seconds N] [--build-dir DIR] [--jobs N] [target...]
#
# Targets: request_head ndjson_lines parse_hex records deep_link (default: all), N seconds each
# (default 60). The last lines of each run state how many inputs it ran (libFuzzer's "Done N
# runs").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
build_dir="$root/build-fuzz-app"
jobs=2
targets=()
while (($#)); do
    case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -*) echo "fuzz-app: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
    esac
done
((${#targets[@]})) || targets=(request_head ndjson_lines parse_hex records deep_link)

if ! command -v clang++ >/dev/null || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi

cmake -S "$root/tests/fuzz/app" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
    work="$build_dir/work/$target"
    mkdir -p "$work/corpus"
    echo "== $target: $seconds s"
    if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build_dir/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -max_len=16384 -timeout=10 corpus "$root/tests/fuzz/app/corpus/$target" \
        >"$work/log" 2>&1); then
        status=1
        echo "!! $target found a problem: $(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/slow-unit-* 2>/dev/null | tr '\n' ' ')"
    fi
    grep -E "^(Done|#[0-9]+ +DONE)|stat::number_of_executed_units|ERROR|SUMMARY" "$work/log" || tail -n 5 "$work/log"
done
exit "$status"
