#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the tree's .clang-format.
#   scripts/format.sh           rewrites every file that is not in the style
#   scripts/format.sh --check   changes nothing; lists the files that are not, and fails if any
#   scripts/format.sh [--check] FILE...   only those files
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
check=false
if [ "${1:-}" = "--check" ]; then check=true; shift; fi

if [ $# -eq 0 ]; then
  # The tracked sources only, so that build trees and generated files are left alone.
  mapfile -t files < <(git ls-files -- src tests bench fuzz examples daemons drivers |
                       grep -E '\.(c|cc|cpp|h|hpp)$')
else
  files=("$@")
fi
[ ${#files[@]} -gt 0 ] || exit 0
command -v "$CLANG_FORMAT" >/dev/null || { echo "$CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2; exit 2; }

if $check; then
  # Files in batches on every core (starting clang-format costs more than checking a file): each
  # names its files that it would change. A batch that fails without naming one fails the check.
  mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
    xargs -0 -n 40 -P "$(nproc)" sh -c '
      out=$("$0" --style=file --dry-run "$@" 2>&1) || { echo "$out" >&2; echo "clang-format failed"; }
      printf "%s\n" "$out" | sed -n "s/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p"' \
      "$CLANG_FORMAT" | sort -u)
  if [ ${#unformatted[@]} -gt 0 ]; then
    printf '%s\n' "${unformatted[@]}"
    echo "${#unformatted[@]} file(s) not formatted; run scripts/format.sh" >&2
    exit 1
  fi
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 "$CLANG_FORMAT" --style=file -i
fi
