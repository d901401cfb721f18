#!/usr/bin/env bash
# Kills the real app with SIGKILL at random moments of a chat session and starts it again each
# time: at start-up (answers left unbooked are booked), while a prompt is saved, while its
# answer streams in at a model's pace (3 s), while the answer is saved, titled and booked.
# After every kill the store must open and pass SQLite's check, and every message that was in
# it must still be there (an answer that was whole, word for word). At the end the app runs
# once more to finish what the kills left, and every answer must be booked exactly once: one
# usage record each, and the balance down by exactly their sum.
#   bench/faults/kill.sh [ROUNDS] [SEED]     (default 100 rounds; needs xvfb and xdotool)
# Runs on the embedded backend.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TAVIX_BUILD_DIR:-$root/build}"
rounds="${1:-100}"
RANDOM="${2:-1}"
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
cmake --build "$build" -j2 --target tavix tavix-account-fixture -- --no-print-directory >/dev/null

. "$root/bench/stream-app/session.sh"
python3 "$root/bench/faults/server.py" >"$work/server.txt" &
pids+=($!)
for _ in $(seq 50); do grep -q '^port=' "$work/server.txt" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^port=//p' "$work/server.txt")"
export OPENROUTER_API_KEY=sk-or-fault-run TAVIX_OPENROUTER_URL="http://127.0.0.1:$port"
export TAVIX_KEYCHAIN=off

# The checks, on the files the kill left: "check" after each kill, "booked" at the end.
check() {
  python3 - "$work/data" "$work/seen.json" "$1" <<'PY'
import json, os, sqlite3, sys
data, seen_file, mode = sys.argv[1], sys.argv[2], sys.argv[3]
db = sqlite3.connect(os.path.join(data, "Tavix.store"))
assert db.execute("PRAGMA quick_check").fetchall() == [("ok",)], "the store fails its check"
rows = {i: (c, e) for i, c, e in db.execute("SELECT id, content, ending FROM message")}
seen = json.load(open(seen_file)) if os.path.exists(seen_file) else {}
lost = [i for i in seen if i not in rows]
changed = [i for i, (c, e) in seen.items() if e not in (1,) and rows.get(i, (c, e))[0] != c]
assert not lost, "messages lost: %s" % lost[:5]
assert not changed, "whole answers changed: %s" % changed[:5]
json.dump({i: [c, e] for i, (c, e) in rows.items()}, open(seen_file, "w"))
if mode == "booked":
    acc = sqlite3.connect(os.path.join(data, "account.sqlite"))
    field = lambda path, name: (acc.execute("SELECT value FROM fields WHERE path=? AND name=?",
                                            (path, name)).fetchone() or [None])[0]
    records = {p.rsplit("/", 1)[1]: field(p, "tavixSpentCents") for (p,) in acc.execute(
        "SELECT path FROM documents WHERE path LIKE 'tokenUsage/%/chats/%/messages/%'")}
    (balance_path,) = acc.execute(
        "SELECT path FROM documents WHERE path LIKE 'tokenUsage/%' AND path NOT LIKE '%/%/%'"
    ).fetchone()
    balance = field(balance_path, "currentBalance")
    answers = {i.upper(): e for i, e in db.execute(
        "SELECT id, ending FROM message WHERE role='assistant'")}
    unbooked = [i for i, e in answers.items() if i not in records and e != 4]
    stray = [i for i in records if i not in answers]
    spent = sum(records.values())
    print("answers %d (interrupted %d, stopped %d, failed %d), booked %d, spent %.4f cents, "
          "balance %.4f" % (len(answers), sum(e == 3 for e in answers.values()),
                             sum(e == 2 for e in answers.values()),
                             sum(e == 4 for e in answers.values()), len(records), spent, balance))
    assert not unbooked, "answers not booked: %s" % unbooked[:5]
    assert not stray, "bookings of no answer: %s" % stray[:5]
    assert abs(100000 - spent - balance) < 1e-6, "the balance is not the start less the bookings"
PY
}

start_app() {
  "$build/app/tavix" --data-dir "$work/data" >>"$work/app.log" 2>&1 &
  app=$!
}

kills=0
for round in $(seq "$rounds"); do
  start_app
  # A kill at a random moment from the start: the prompt goes at about 2.5 s, its answer
  # streams until about 5.5 s, and saving, the title and booking follow.
  at_ms=$((300 + RANDOM % 7000))
  started=$(date +%s%N)
  sent=0
  while :; do
    now_ms=$((($(date +%s%N) - started) / 1000000))
    [ "$now_ms" -ge "$at_ms" ] && break
    if [ "$sent" = 0 ] && [ "$now_ms" -ge 2500 ]; then
      window="$(xdotool search --onlyvisible --name '^Tavix' 2>/dev/null | head -1 || true)"
      if [ -n "$window" ]; then
        xdotool type --delay 5 "Question $round, asked at $now_ms ms" 2>/dev/null || true
        xdotool key Return 2>/dev/null || true
      fi
      sent=1
    fi
    sleep 0.05
  done
  kill -KILL "$app" 2>/dev/null && kills=$((kills + 1))
  wait "$app" 2>/dev/null || true
  if ! check after >"$work/check.txt" 2>&1; then
    echo "round $round (killed at $at_ms ms):" >&2
    cat "$work/check.txt" >&2
    exit 1
  fi
done

# Once more, to book what the kills left, then quit as a user would.
start_app
sleep 8
kill -TERM "$app"
wait "$app" 2>/dev/null || true
check booked
echo "$kills kills at random moments: the store opened and passed its check every time," \
  "no saved message was lost, and every answer was booked exactly once"
