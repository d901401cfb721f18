#!/usr/bin/env bash
# Bytes the real app writes to its data folder while an answer streams in at a model's pace
# (437 pieces at 50 a second, 2.6 KB), counted from the write system calls themselves (strace),
# per file, beside the answer's size. "While it streams" runs from the request reaching the
# server to two seconds after its last piece: the answer's final row write is inside it. The
# prompt's own save before the request goes out, and the booking in the account file after the
# answer ended, are shown apart.
#   bench/stream-app/disk.sh       (needs xvfb, xdotool and strace)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TAVIX_BUILD_DIR:-$root/build}"
for tool in Xvfb xdotool strace; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
cmake --build "$build" -j2 --target tavix tavix-account-fixture paced_server \
  -- --no-print-directory >/dev/null

. "$root/bench/stream-app/session.sh"

"$build/bench/stream-app/paced_server" --pid-file "$work/pid" --idle 1 >"$work/server.txt" &
server=$!
pids+=("$server")
for _ in $(seq 50); do grep -q '^port=' "$work/server.txt" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^port=//p' "$work/server.txt")"

OPENROUTER_API_KEY=sk-bench TAVIX_OPENROUTER_URL="http://127.0.0.1:$port" \
  strace -f -qq -y -ttt -e trace=write,pwrite64,writev,pwritev,pwritev2 -o "$work/trace" \
  "$build/app/tavix" --data-dir "$work/data" >/dev/null 2>&1 &
app=$!
pids+=($app)
echo "$app" >"$work/pid"
xdotool search --sync --onlyvisible --name '^Tavix' >/dev/null
sleep 3
xdotool type --delay 20 "How do I read a file line by line in C++?"
xdotool key Return
wait "$server"
# strace is the parent: the app itself gets the signal, and quits as a user's would.
kill -TERM "$(pgrep -P "$app")" 2>/dev/null || true
wait "$app" 2>/dev/null || true
[ -n "${KEEP_TRACE:-}" ] && cp "$work/trace" "$KEEP_TRACE"

value() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" "$work/server.txt"; }
start="$(value stream-start-epoch-ms)"
end="$(value stream-end-epoch-ms)"
answer="$(value bytes)"
python3 - "$work/trace" "$work/data" "$start" "$end" "$answer" <<'PY'
import re, sys, collections
trace, data, start, end, answer = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
line = re.compile(r'^\d+\s+(\d+\.\d+)\s+\w+\(\d+<([^>]*)>.*=\s+(\d+)$')
phases = collections.OrderedDict((k, collections.Counter()) for k in ("before", "streaming", "after"))
for text in open(trace, errors="replace"):
    m = line.match(text.strip())
    if not m or not m.group(2).startswith(data + "/"):
        continue
    ms = float(m.group(1)) * 1000
    phase = "before" if ms < start else "streaming" if ms <= end + 2000 else "after"
    name = re.sub(r'[0-9A-F-]{36}', 'ID', m.group(2)[len(data) + 1:])
    phases[phase][name] += int(m.group(3))
print(f"answer: {answer} bytes; streaming {(end - start) / 1000:.1f} s (+2 s for its end)")
for phase, files in phases.items():
    total = sum(files.values())
    print(f"{phase:10s} {total:9d} bytes  ({total / answer:5.2f}x the answer)")
    for name, n in sorted(files.items(), key=lambda kv: -kv[1]):
        print(f"    {name:40s} {n:9d}")
PY
