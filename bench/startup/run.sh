#!/usr/bin/env bash
# Start-up of the app with a full store beside a bare Qt Quick window, in one run:
# medians of time to the first frame and of resident memory after a second of idle.
#   bench/startup/run.sh [RUNS]      (default 10; build dir: $TAVIX_BUILD_DIR or build/)
# Times run from just before the process is started to its first frameSwapped; the app's
# "chat frame" is the first frame drawn once the account state has loaded. With Xvfb at hand
# (scripts/install-deps --bench) both run on an X display without a GPU, as on most virtual
# machines: the bare window draws with Mesa's software OpenGL as Qt Quick does by default, the
# app with Qt Quick's software renderer, which it picks there; the bare window is also timed on
# that renderer. Without Xvfb both run offscreen.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TAVIX_BUILD_DIR:-$root/build}"
runs="${1:-10}"

cmake --build "$build" -j2 --target tavix startup_store bare_window -- --no-print-directory >/dev/null

work="$(mktemp -d)"
xvfb=""
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
if [ -z "${QT_QPA_PLATFORM:-}" ] && command -v Xvfb >/dev/null; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY="$display" QT_QPA_PLATFORM=xcb
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" TAVIX_KEYCHAIN=off
unset QT_QUICK_BACKEND || true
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

: >"$work/app"; : >"$work/bare"; : >"$work/soft"
bare_soft() { QT_QUICK_BACKEND=software "$build/bench/startup/bare_window"; }
# One unmeasured launch each, so all start with the same warm file cache.
measure /dev/null "$build/app/tavix" --data-dir "$work/data" --quit-after-first-frame
measure /dev/null "$build/bench/startup/bare_window"
measure /dev/null bare_soft
for ((i = 0; i < runs; i++)); do
  measure "$work/app" "$build/app/tavix" --data-dir "$work/data" --quit-after-first-frame
  measure "$work/bare" "$build/bench/startup/bare_window"
  measure "$work/soft" bare_soft
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
app_first=$(cut -d' ' -f1 "$work/app" | median)
app_chat=$(cut -d' ' -f2 "$work/app" | median)
app_rss=$(cut -d' ' -f3 "$work/app" | median)
bare_first=$(cut -d' ' -f1 "$work/bare" | median)
bare_rss=$(cut -d' ' -f3 "$work/bare" | median)
soft_first=$(cut -d' ' -f1 "$work/soft" | median)
soft_rss=$(cut -d' ' -f3 "$work/soft" | median)

echo "runs: $runs  platform: $QT_QPA_PLATFORM  store: 1000 chats, 50000 messages"
printf '%-28s %12s %12s %8s\n' "" "app" "bare window" "ratio"
awk -v a="$app_first" -v b="$bare_first" 'BEGIN { printf "%-28s %9.1f ms %9.1f ms %7.2fx\n", "first frame (median)", a, b, a / b }'
awk -v a="$app_chat" -v b="$bare_first" 'BEGIN { printf "%-28s %9.1f ms %9.1f ms %7.2fx\n", "chat scene frame (median)", a, b, a / b }'
awk -v a="$app_rss" -v b="$bare_rss" 'BEGIN { printf "%-28s %9.1f MB %9.1f MB %7.2fx\n", "idle RSS (median)", a / 1024, b / 1024, a / b }'
if [ "$QT_QPA_PLATFORM" = xcb ]; then
  echo "beside the bare window on the app's renderer (Qt Quick's software renderer):"
  awk -v a="$app_chat" -v b="$soft_first" 'BEGIN { printf "%-28s %9.1f ms %9.1f ms %7.2fx\n", "chat scene frame (median)", a, b, a / b }'
  awk -v a="$app_rss" -v b="$soft_rss" 'BEGIN { printf "%-28s %9.1f MB %9.1f MB %7.2fx\n", "idle RSS (median)", a / 1024, b / 1024, a / b }'
fi
