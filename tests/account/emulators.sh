#!/usr/bin/env bash
# Starts and stops the Firestore emulator (with our access rules) and the Firebase Auth
# emulator for the account tests. Used by CTest as a fixture; ports are picked free so
# several builds can test at once.
#   emulators.sh start STATE_DIR     writes STATE_DIR/env with the emulator hosts, or
#                                    STATE_DIR/skipped with the reason they cannot run here
#   emulators.sh stop STATE_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
action="${1:-}"
state="${2:-}"
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }
mkdir -p "$state"

stop_one() {
  local pidfile="$state/$1.pid"
  [ -f "$pidfile" ] || return 0
  local pid; pid="$(cat "$pidfile")"
  # Each emulator runs in its own process group (setsid): end the group, then wait.
  kill -TERM -- "-$pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -KILL -- "-$pid" 2>/dev/null
  rm -f "$pidfile"
}

# A free port below the kernel's range for ephemeral ports: a port the kernel handed out and
# took back could go to a test's loopback server started meanwhile (tests run in parallel),
# which would then answer for the emulator.
free_port() {
  python3 -c '
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    port = random.randint(20000, max(20001, min(low, 32768) - 1))
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
'
}

wait_port() {
  local port="$1" pid="$2" what="$3"
  for _ in $(seq 1 600); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "The $what emulator stopped while starting; its log:" >&2
      tail -n 30 "$state/$what.log" >&2
      return 1
    fi
    sleep 0.2
  done
  echo "The $what emulator did not start within two minutes." >&2
  return 1
}

if [ "$action" = stop ]; then
  stop_one auth
  stop_one firestore
  rm -f "$state/env" "$state/skipped"
  exit 0
fi
[ "$action" = start ] || { echo "unknown action: $action" >&2; exit 2; }

jar="${TAVIX_FIRESTORE_EMULATOR_JAR:-}"
if [ -z "$jar" ]; then
  jar="$(dpkg -L google-cloud-cli-firestore-emulator 2>/dev/null | grep 'cloud-firestore-emulator\.jar$' | head -n1)"
fi
rm -f "$state/env" "$state/skipped"
if [ -z "$jar" ] || [ ! -f "$jar" ]; then
  # Debian does not carry the emulator: the tests that need it are skipped, saying why.
  reason="the Firestore emulator is not installed (package google-cloud-cli-firestore-emulator from Google's apt source, or TAVIX_FIRESTORE_EMULATOR_JAR)"
  echo "$reason" >"$state/skipped"
  echo "SKIPPED: $reason"
  exit 0
fi
command -v java >/dev/null || { echo "FAILED: java is missing (scripts/install-deps)." >&2; exit 1; }
command -v python3 >/dev/null || { echo "FAILED: python3 is missing." >&2; exit 1; }

# firebase-tools is installed once per lockfile into a cache outside the work tree, so fresh
# clones of the same machine (CI) reuse it. Optional native modules are left out: they only
# speed up the hosting emulator and would be compiled from source here.
lock_hash="$(sha256sum "$root/tools/package-lock.json" | cut -c1-16)"
tools="${TAVIX_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavix/tools-$lock_hash}"
firebase="$tools/node_modules/.bin/firebase"
if [ ! -x "$firebase" ]; then
  command -v npm >/dev/null || { echo "FAILED: npm is missing (scripts/install-deps)." >&2; exit 1; }
  echo "Installing the pinned firebase-tools into $tools (first run only)..."
  rm -rf "$tools" && mkdir -p "$tools"
  cp "$root/tools/package.json" "$root/tools/package-lock.json" "$tools/"
  (cd "$tools" && npm ci --omit=optional --no-audit --no-fund --loglevel=error) >"$state/npm.log" 2>&1 || {
    echo "FAILED: npm ci for firebase-tools failed:" >&2; tail -n 30 "$state/npm.log" >&2
    rm -rf "$tools"; exit 1; }
fi

# Leftovers of an interrupted run.
stop_one auth
stop_one firestore

fs_port="$(free_port)"
setsid java -cp "$jar" com.google.cloud.datastore.emulator.firestore.CloudFirestore \
  --host=127.0.0.1 --port="$fs_port" --project_id=demo-tavix --single_project_mode=true \
  --rules="$root/firestore.rules" >"$state/firestore.log" 2>&1 </dev/null &
echo $! >"$state/firestore.pid"

auth_port="$(free_port)"
cat >"$state/firebase.json" <<JSON
{ "emulators": { "auth": { "host": "127.0.0.1", "port": $auth_port },
                 "ui": { "enabled": false }, "singleProjectMode": true } }
JSON
cd "$state"
NO_UPDATE_NOTIFIER=1 setsid "$firebase" emulators:start \
  --only auth --project demo-tavix --config "$state/firebase.json" \
  >"$state/auth.log" 2>&1 </dev/null &
echo $! >"$state/auth.pid"

wait_port "$fs_port" "$(cat "$state/firestore.pid")" firestore || { "$0" stop "$state"; exit 1; }
wait_port "$auth_port" "$(cat "$state/auth.pid")" auth || { "$0" stop "$state"; exit 1; }
printf 'FIRESTORE_EMULATOR_HOST=127.0.0.1:%s\nFIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:%s\n' \
  "$fs_port" "$auth_port" >"$state/env"
echo "Emulators up: Firestore 127.0.0.1:$fs_port, Auth 127.0.0.1:$auth_port"
