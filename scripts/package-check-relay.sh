#!/usr/bin/env bash
# Run by package-lifecycle.sh inside fresh network, mount and process
# namespaces: starts the installed headless program mirant-nox (nothing of
# the window package is used), feeds it 200 skeleton datagrams with
# mirant-sender and checks with mirant-frames that 200 well-formed frames
# arrive and with mirant-nox --status that 200 were received. Every wait is
# bounded. With the default VortanSvr.ini the relay is its own peer: its
# forwards come back as peer frames on 8091, so only 8090 is checked.
set -euo pipefail
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
ip link set lo up
work=$(mktemp -d)
frames_pid="" mirant_pid=""
cleanup() {
  [[ -n $frames_pid ]] && kill "$frames_pid" 2>/dev/null || true
  [[ -n $mirant_pid ]] && kill "$mirant_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package check: $*"
  echo "-- the program's log:"; cat "$work/mirant.log" || true
  echo "-- mirant-frames:"; cat "$work/frames.log" || true
  exit 1
}

count=200
mirant-frames --bind 127.0.0.1 --ports 8090 --check "$count" --timeout 60 >"$work/frames.log" 2>&1 &
frames_pid=$!
mirant-nox --headless --no-skip 2>"$work/mirant.log" &
mirant_pid=$!

# Up when --status answers with every endpoint up (START presses itself about
# a second after start).
up=""
for _ in $(seq 100); do
  if status=$(mirant-nox --status 2>/dev/null) && ! grep -q "down" <<<"$(grep '^endpoints' <<<"$status")"; then
    up=1; break
  fi
  kill -0 "$mirant_pid" 2>/dev/null || fail "the installed program ended"
  sleep 0.2
done
[[ -n $up ]] || fail "the endpoints did not come up"

mirant-sender --count "$count" --rate 400 --quiet >"$work/sender.log" || fail "mirant-sender failed"
wait "$frames_pid" || { frames_pid=""; fail "mirant-frames --check failed"; }
frames_pid=""
cat "$work/frames.log"

status=$(mirant-nox --status) || fail "mirant-nox --status failed"
echo "$status"
grep -qx "received: $count" <<<"$status" || fail "--status does not report $count received"

mirant-nox --send 1224 || fail "the close request was not confirmed"
code=0
wait "$mirant_pid" || code=$?
mirant_pid=""
[[ $code -eq 0 ]] || fail "the program exited with $code"
echo "the installed program relayed $count frames and closed with 0"
