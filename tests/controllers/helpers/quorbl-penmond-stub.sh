#!/bin/sh
# Stands in for the tablet daemon in the launcher's tests: writes its arguments, one a line, to
# $QUORBL_PENMOND_STUB_RECORD and runs until terminated. Anything else that launches it (a test
# that never asked for it) sees it end at once; it also ends when its parent does.
[ -n "$QUORBL_PENMOND_STUB_RECORD" ] || exit 0
printf '%s\n' "$@" > "$QUORBL_PENMOND_STUB_RECORD.tmp" && mv "$QUORBL_PENMOND_STUB_RECORD.tmp" "$QUORBL_PENMOND_STUB_RECORD"
parent=$PPID
trap 'exit 0' TERM
while kill -0 "$parent" 2>/dev/null; do sleep 0.05; done
