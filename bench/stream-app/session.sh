# What both stream benchmarks start with, sourced after `build` is set: a work folder and the
# processes in `pids`, both gone at exit; an Xvfb display without a GPU; and a data folder
# signed in on the embedded backend with a balance, with nothing of the user's settings.
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"$build/account/tavix-account-fixture" "$work/data" signed-in 100000 >/dev/null
export TAVIX_BACKEND=local XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime"
unset TAVIX_FIREBASE_OPTIONS QT_QPA_PLATFORM QT_QUICK_BACKEND TAVIX_APPEARANCE || true
