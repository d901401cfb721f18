#!/usr/bin/env bash
# Start-up of the app with a full store beside a bare Qt Quick window, in one run:
# medians of time to the first frame and of resident memory after a second of idle.
#   bench/startup/run.sh [RUNS]      (default 10; build dir: $TAVIX_BUILD_DIR or build/)
# Times run from just before the process is started to its first frameSwapped; the app's
# "chat frame" is the first frame drawn once the account state has loaded.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TAVIX_BUILD_DIR:-$root/build}"
runs="${1:-10}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake --build "$build" -j2 --target tavix startup_store bare_window -- --no-print-directory >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/startup/startup_store" "$work/data"
# Keep the user's settings and any cloud backend out of the measurement.
export TAVIX_BACKEND=local XDG_CONFIG_HOME="$work/config"
unset TAVIX_FIREBASE_OPTIONS OPENROUTER_API_KEY || true

# One launch; appends "first chat rss" to the named file (times in ms, rss in kB).
measure() {
  local file="$1"; shift
  local t0 out
  t0="$EPOCHREALTIME"
  out="$("$@" 2>/dev/null)"
  awk -v t0="$t0" -F= '
    /^first-frame-epoch-ms=/ { first = $2 }
    /^chat-frame-epoch-ms=/  { chat = $2 }
    /^idle-rss-kb=/          { rss = $2 }
    END {
      start = t0 * 1000
      if (chat == "") chat = first
      printf "%.1f %.1f %d\n", first - start, chat - start, rss
    }' <<<"$out" >>"$file"
}

: >"$work/app"; : >"$work/bare"
# One unmeasured launch each, so both start with the same warm file cache.
measure /dev/null "$build/app/tavix" --data-dir "$work/data" --quit-after-first-frame
measure /dev/null "$build/bench/startup/bare_window"
for ((i = 0; i < runs; i++)); do
  measure "$work/app" "$build/app/tavix" --data-dir "$work/data" --quit-after-first-frame
  measure "$work/bare" "$build/bench/startup/bare_window"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
app_first=$(cut -d' ' -f1 "$work/app" | median)
app_chat=$(cut -d' ' -f2 "$work/app" | median)
app_rss=$(cut -d' ' -f3 "$work/app" | median)
bare_first=$(cut -d' ' -f1 "$work/bare" | median)
bare_rss=$(cut -d' ' -f3 "$work/bare" | median)

echo "runs: $runs  platform: $QT_QPA_PLATFORM  store: 1000 chats, 50000 messages"
printf '%-28s %12s %12s %8s\n' "" "app" "bare window" "ratio"
awk -v a="$app_first" -v b="$bare_first" 'BEGIN { printf "%-28s %9.1f ms %9.1f ms %7.2fx\n", "first frame (median)", a, b, a / b }'
awk -v a="$app_chat" -v b="$bare_first" 'BEGIN { printf "%-28s %9.1f ms %9.1f ms %7.2fx\n", "chat scene frame (median)", a, b, a / b }'
awk -v a="$app_rss" -v b="$bare_rss" 'BEGIN { printf "%-28s %9.1f MB %9.1f MB %7.2fx\n", "idle RSS (median)", a / 1024, b / 1024, a / b }'
