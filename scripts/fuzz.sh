#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: the local backend's (tests/fuzz/devserver: REST query strings, JSON
# bodies, tokens and auth input, sync stream requests) and the application's (tests/fuzz/app: the
# sign-in callback server's request head, the sync stream's lines, profile colours, records,
# brelo links).
#
#   scripts/fuzz.sh --list                                  the targets
#   scripts/fuzz.sh [--seconds N] [--jobs N] [target...]    each N seconds (default 60; all)
#   scripts/fuzz.sh fuzz_rest_query 600                     one target, 600 seconds
#
# Installs clang and its fuzzing runtime (Debian packages, as root) when missing and builds each
# folder on its own with clang into build-fuzz/devserver/ and build-fuzz/app/. Each target starts
# from its committed corpus; new inputs that reach new code are kept in
# build-fuzz/corpus/<target>/ (copy them into the committed corpus to keep them), and inputs that
# crash land in build-fuzz/findings/<target>/ with libFuzzer's report and make the script fail.
# Prints libFuzzer's final statistics of each run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
backend_targets=(fuzz_rest_query fuzz_json_body fuzz_auth_input fuzz_sync_request)
app_targets=(fuzz_request_head fuzz_ndjson_lines fuzz_parse_hex fuzz_records fuzz_deep_link)

seconds=60
jobs=1
targets=()
while (($#)); do
    case "$1" in
    --list) printf '%s\n' "${backend_targets[@]}" "${app_targets[@]}"; exit 0 ;;
    --seconds) seconds="${2:-}"; shift 2 ;;
    --jobs) jobs="${2:-}"; shift 2 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    [0-9]*) seconds="$1"; shift ;;
    *) targets+=("${1/#fuzz_/}"); shift ;;
    esac
done
((${#targets[@]})) || targets=("${backend_targets[@]/#fuzz_/}" "${app_targets[@]/#fuzz_/}")
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: seconds must be a whole number" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: jobs must be a positive number" >&2; exit 2; }

suite_of() {
    if [[ " ${backend_targets[*]} " == *" fuzz_$1 "* ]]; then echo devserver
    elif [[ " ${app_targets[*]} " == *" fuzz_$1 "* ]]; then echo app
    else return 1
    fi
}
for target in "${targets[@]}"; do
    suite_of "$target" >/dev/null || { echo "fuzz: unknown target $target (see --list)" >&2; exit 2; }
done

runtime=(/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
if ! command -v clang++ >/dev/null || [[ ! -e "${runtime[0]}" ]]; then
    ((EUID == 0)) || { echo "fuzz: clang with libFuzzer is missing; run as root to install it" >&2; exit 1; }
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends clang libclang-rt-dev 2>/dev/null ||
        apt-get install -y -qq --no-install-recommends clang "libclang-rt-$(clang --version |
            sed -n 's/.*version \([0-9]*\).*/\1/p' | head -n1)-dev"
fi

# Configures one suite's build folder once.
configure() {
    local suite="$1" dir="$build/$1"
    [[ -f "$dir/CMakeCache.txt" ]] && return 0
    local sanitize="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
    if [[ "$suite" == devserver ]]; then
        cmake -S "$root/tests/fuzz/devserver" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
            -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
            -DBRELO_FUZZ_ENGINE=libfuzzer >/dev/null || { rm -f "$dir/CMakeCache.txt"; return 1; }
    else
        # The folder's own list adds the sanitizers to each target.
        cmake -S "$root/tests/fuzz/app" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER=clang++ >/dev/null || { rm -f "$dir/CMakeCache.txt"; return 1; }
    fi
}

status=0
for target in "${targets[@]}"; do
    suite="$(suite_of "$target")"
    configure "$suite"
    if ! cmake --build "$build/$suite" --target "fuzz_$target" -j"$(nproc)" >"$build/$suite/build.log" 2>&1; then
        tail -n 40 "$build/$suite/build.log" >&2
        exit 1
    fi
    if [[ "$suite" == devserver ]]; then
        committed="$root/tests/fuzz/corpus/fuzz_$target"
        options=(-max_len=65536 -rss_limit_mb=4096)
        dict="$root/tests/fuzz/devserver/fuzz_$target.dict"
        [[ -f "$dict" ]] && options+=(-dict="$dict")
    else
        committed="$root/tests/fuzz/app/corpus/$target"
        options=(-max_len=16384)
    fi
    corpus="$build/corpus/fuzz_$target"
    findings="$build/findings/fuzz_$target"
    mkdir -p "$corpus" "$findings"
    options+=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10
        -artifact_prefix="$findings/")
    if ((jobs > 1)); then options+=(-jobs="$jobs" -workers="$jobs"); fi
    echo "== fuzz_$target: $seconds s"
    if ! (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/$suite/fuzz_$target" "${options[@]}" "$corpus" "$committed" \
        >"$findings/log" 2>&1); then
        status=1
        echo "!! fuzz_$target found a problem: see $findings/"
    fi
    grep -E "^(Done|#[0-9]+ +DONE)|stat::|ERROR|SUMMARY" "$findings/log" || tail -n 5 "$findings/log"
done
exit "$status"
