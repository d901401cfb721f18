#!/usr/bin/env bash
# CPU of the real app while an answer streams in at a model's pace (437 pieces at 50 a
# second, 2.6 KB) and while it idles with that chat open, beside a bare client reading the
# same stream, in one run. The app runs under Xvfb with no GPU, as on most virtual machines
# (Mesa's software OpenGL), in its default look; CPU comes from each process's own
# /proc/PID/stat ticks.
#   bench/stream-app/run.sh        (needs xvfb and xdotool: scripts/install-deps --bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TAVIX_BUILD_DIR:-$root/build}"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps --bench" >&2; exit 2; }
done
cmake --build "$build" -j2 --target tavix tavix-account-fixture paced_server bare_stream_client \
  -- --no-print-directory >/dev/null

. "$root/bench/stream-app/session.sh"

server=""
port=""
start_server() { # $1: where its output goes; sets server and port
  "$build/bench/stream-app/paced_server" --pid-file "$work/pid" >"$1" &
  server=$!
  pids+=("$server")
  for _ in $(seq 50); do grep -q '^port=' "$1" 2>/dev/null && break; sleep 0.1; done
  port="$(sed -n 's/^port=//p' "$1")"
}
wait_server() { wait "$server"; }

# The app: type a prompt and press Return as a user would.
start_server "$work/app.txt"
OPENROUTER_API_KEY=sk-bench TAVIX_OPENROUTER_URL="http://127.0.0.1:$port" \
  "$build/app/tavix" --data-dir "$work/data" >/dev/null 2>&1 &
app=$!
pids+=($app)
echo "$app" >"$work/pid"
xdotool search --sync --onlyvisible --name '^Tavix' >/dev/null
sleep 2 # the composer takes focus half a second after it appears
xdotool type --delay 20 "How do I read a file line by line in C++?"
xdotool key Return
wait_server
kill "$app" 2>/dev/null || true

# The bare client on the same stream.
start_server "$work/bare.txt"
"$build/bench/stream-app/bare_stream_client" "http://127.0.0.1:$port/api/v1/chat/completions" &
client=$!
pids+=($client)
echo "$client" >"$work/pid"
wait_server
kill "$client" 2>/dev/null || true

value() { sed -n "s/.*$2=\([^ ]*\).*/\1/p" "$1"; }
echo "stream: $(value "$work/app.txt" pieces) pieces, $(value "$work/app.txt" bytes) bytes, $(value "$work/app.txt" stream-seconds) s; Xvfb without a GPU (Mesa software OpenGL)"
printf '%-34s %14s %14s\n' "share of one core" "app" "bare client"
printf '%-34s %14s %14s\n' "while the answer streams" "$(value "$work/app.txt" stream-core)" "$(value "$work/bare.txt" stream-core)"
printf '%-34s %14s %14s\n' "idle, chat open (5 s)" "$(value "$work/app.txt" idle-core)" "$(value "$work/bare.txt" idle-core)"
printf '%-34s %14s %14s\n' "ticks streaming / idle" "$(value "$work/app.txt" stream-ticks) / $(value "$work/app.txt" idle-ticks)" "$(value "$work/bare.txt" stream-ticks) / $(value "$work/bare.txt" idle-ticks)"
