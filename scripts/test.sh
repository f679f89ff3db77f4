#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds the sanitizer build (clang-14 with
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets included), runs the fuzz
# targets on their corpora and the whole test suite; then runs every test labelled `threads` again
# under ThreadSanitizer (tests/CMakeLists.txt says which tests carry the label).
# A source out of the tree's format (.clang-format) fails the run, after the tests have run.
# docs/development.md says where the run's time goes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# clang-format --dry-run -Werror on every tracked source; the list of files out of format is
# repeated at the end, so that it is not lost above the tests' output.
format_status=0
unformatted=$(bash scripts/format.sh --check 2>&1) || format_status=$?

# One build serves the fuzz targets and the suite; the benchmarks, which no stage runs, are left out.
cmake --preset dev -DQUORBITAL_BUILD_BENCHMARKS=OFF
cmake --build --preset dev -j "$(nproc)"
# The fuzz targets first, on their seed corpora and then 20 s each, so that the test suites'
# summaries close the run.
bash scripts/fuzz.sh 20 dev

# A test that keeps a core busy takes one of as many `cpu` slots as the machine has cores; the
# tests that mostly wait take none and run beside them (tests/CMakeLists.txt, quorbital_cpu_bound).
# Two more than the cores: the program tests that wait still start sanitized programs, and more of
# them at once starved the others on two cores (a helper that took 5 s to start).
cores="$(nproc)"
jobs=$((cores + 2))
cpu_slots="$PWD/build/cpu-slots.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "0", "slots": %d}]}]}\n' "$cores" > "$cpu_slots"
# Every run of the program reports a turn of its run loop that held routing; the reports of the
# whole run are gathered in one file and counted by callback at its end, whatever its outcome.
stall_reports="$PWD/build/stall-reports.txt"
: > "$stall_reports"
ctest_status=0
QUORBITAL_STALL_REPORTS="$stall_reports" ctest --preset dev -j "$jobs" --resource-spec-file "$cpu_slots" ||
  ctest_status=$?
if [ -s "$stall_reports" ]; then
  echo "Stall reports: $(wc -l < "$stall_reports") (in $stall_reports), by callback:"
  sed -E 's/^.*Stall: an? ([a-z]+( [a-z]+)?) (has )?held the run loop .*, of which its thread ran [0-9.]+ s: /\1: /' "$stall_reports" |
    sort | uniq -c | sort -rn || true
else
  echo "Stall reports: none"
fi
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"

cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)" --target threads_tests
ctest --preset tsan -j "$jobs" --resource-spec-file "$cpu_slots" -L threads

if [ "$format_status" -ne 0 ]; then
  echo "$unformatted" >&2
  exit "$format_status"
fi
