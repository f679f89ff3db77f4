#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (by default in the `dev` build, which the test suite
# uses too, so that CI compiles the libraries once; the `fuzz` preset builds them optimised for
# longer runs) and runs each on its seed corpus (so that an input
# that once crashed a target keeps being tried), then for a fixed time per target (default 20 s):
# the stage takes as long whatever each target's speed, fuzz_dispatch (which sends every input
# through sockets to a running document) and the fast ones alike. As many targets run at once as
# the machine has cores.
# fuzz_archive also starts from the example documents, whole, so that the manager, preset and
# context decoders are reached from the first run; its inputs may be as large as a document.
# fuzz_touchlayout packs an input that is not an archive into one as the layout's XML.
# fuzz_tcpstream writes each input, framing and all, as one connection's stream to a TCP server.
# Every target runs under a memory limit, so that an input that makes a reader allocate without
# bound (a reference bomb) is reported instead of exhausting the machine.
#   bash scripts/fuzz.sh [seconds per target] [preset: dev or fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
preset="${2:-dev}"

cmake --preset "$preset" >/dev/null
# Only the targets and what they link.
targets=()
for corpus in fuzz/corpus/*/; do targets+=("fuzz_$(basename "$corpus")"); done
cmake --build --preset "$preset" -j "$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# One target per core at a time: each still has its own core for its whole time.
jobs_max="$(nproc)"
run_target() {
  local name="$1" target="$2" max_len=4096
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  cp "fuzz/corpus/$name/"* "$work/$name/corpus/"
  if [ "$name" = archive ]; then
    cp examples/*.qrb3 "$work/$name/corpus/"
    max_len=65536
  fi
  if "$target" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -malloc_limit_mb=512 \
       -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$work/$name.log" 2>&1; then
    echo "fuzz_${name}: ${seconds} s, passed"
  else
    tail -n 40 "$work/$name.log"
    echo "fuzz_${name} failed; the input is kept under fuzz/crashes/"
    mkdir -p fuzz/crashes
    cp "$work/$name/artifacts/"* fuzz/crashes/ 2>/dev/null || true
    touch "$work/$name.failed"
  fi
}
for corpus in fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  target="build/${preset}/fuzz/fuzz_${name}"
  [ -x "$target" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run_target "$name" "$target" &
done
wait
if compgen -G "$work/*.failed" >/dev/null; then exit 1; fi
