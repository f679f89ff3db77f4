#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, runs the fuzz targets on their corpora,
# builds the sanitizer build and runs the whole test suite; then runs every test labelled
# `threads` again under ThreadSanitizer (tests/CMakeLists.txt says which tests carry the label).
# A source out of the tree's format (.clang-format) fails the run, after the tests have run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# clang-format --dry-run -Werror on every tracked source; the list of files out of format is
# repeated at the end, so that it is not lost above the tests' output.
format_status=0
unformatted=$(bash scripts/format.sh --check 2>&1) || format_status=$?

# The fuzz targets first, on their seed corpora and then 20 s each, so that the test suites' summaries close the run.
bash scripts/fuzz.sh 20
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev -j "$(nproc)"

cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)" --target threads_tests
ctest --preset tsan -j "$(nproc)" -L threads

if [ "$format_status" -ne 0 ]; then
  echo "$unformatted" >&2
  exit "$format_status"
fi
