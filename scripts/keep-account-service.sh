#!/usr/bin/env bash
# keep-account-service.sh DIR CMD...: runs the account service CMD for every scripts/run-app.sh
# that uses it, and stops it once the last of them has ended, however it ended (each holds a
# shared lock on DIR/users for as long as it runs; the kernel lets go of it even after a kill).
# DIR/service names the service's process; DIR/alive stays locked until this script has ended.
set -u
dir=$1; shift
exec 5>"$dir/alive"
flock -x 5
# Not handed to the service: the locks speak of this script alone.
"$@" 5>&- &
svc=$!
echo "$svc" >"$dir/service"
exec 7<"$dir/users"
# An exclusive lock of our own on the users' file: granted once no run-app.sh holds one.
flock -x 7 5>&- &
waiter=$!
wait -n "$svc" "$waiter"
if kill -0 "$svc" 2>/dev/null; then
  # The lock stays ours while the service ends, so a new start waits for that end.
  kill -TERM "$svc"
  sleep 10 5>&- 7>&- & timer=$!
  wait -n "$svc" "$timer"
  kill -0 "$svc" 2>/dev/null && kill -KILL "$svc"
  kill "$timer" 2>/dev/null
fi
kill "$waiter" 2>/dev/null
wait
rm -rf "$dir"
