#!/usr/bin/env bash
# Fails when a C/C++ source of the repository (tracked, or new and not ignored) is not laid out
# as .clang-format says.
#   check_format.sh [clang-format]
set -euo pipefail
clang_format="${1:-clang-format}"
cd "$(dirname "$0")/../.."
git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    while IFS= read -r -d '' file; do
        [[ -f "$file" ]] && printf '%s\0' "$file"
    done | sort -zu | xargs -0 --no-run-if-empty "$clang_format" --dry-run -Werror
