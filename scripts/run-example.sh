#!/usr/bin/env bash
# Installs what is missing, builds the quorbital program and runs the example document without any
# interface: OSC arriving on UDP port 8000 at /fader (a number from 0 to 1) is scaled to 0..100 and
# sent to 127.0.0.1:9000 as /mixer/volume. Ctrl-C ends it.
#
# The example in the windows: bash scripts/run-example.sh --windows
# Another document: bash scripts/run-example.sh path/to/document.qrb3
#
# The example runs as a copy in a temporary folder: Save in its window writes the copy, so the
# shipped examples/fader.qrb3 stays as it is and every run starts from it.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=false
if [ "${1:-}" = "--windows" ]; then
  windows=true
  shift
fi
document="${1:-}"

bash scripts/install-deps.sh
cmake --preset release >/dev/null
# The joystick service too: the program starts it on the first use of a joystick output.
cmake --build --preset release -j "$(nproc)" --target quorbital quorbital-joystickd

if [ -z "$document" ]; then
  copy="$(mktemp -d "${TMPDIR:-/tmp}/quorbital-example.XXXXXX")"
  cp examples/fader.qrb3 "$copy/"
  document="$copy/fader.qrb3"
  # A windowed program may hand the copy to one already running, which keeps it open after this
  # script ends: only a headless run's copy is removed with it.
  $windows || trap 'rm -rf "$copy"' EXIT
fi

if $windows; then
  echo "Opening $document in the windows (File > Save As keeps your changes elsewhere)."
  build/release/src/app/quorbital "$document"
else
  echo "Routing $document. Try, in two other terminals:"
  echo "    oscdump 9000"
  echo "    oscsend localhost 8000 /fader f 0.5"
  build/release/src/app/quorbital -headless "$document"
fi
