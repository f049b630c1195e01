#!/usr/bin/env bash
# Replays a recorded script through korvane-sim and through the WebAssembly
# engine under node: the answers must be identical, and every line of the
# .expect file beside the script must appear in them, in order. Then the
# run's journal is replayed natively and in WebAssembly: both end in the
# hash that `signature` answered at the end of the script.
#   check-replay.sh KORVANE_SIM WASM_SIM_MJS SCRIPT.jsonl
set -euo pipefail
sim=$1 wasm_sim=$2 script=$3
expect=${script%.jsonl}.expect
native_out=$("$sim" < "$script")
wasm_out=$(node --no-experimental-fetch "$wasm_sim" < "$script")
if [ "$native_out" != "$wasm_out" ]; then
  echo "native and WebAssembly answers differ:"
  diff <(echo "$native_out") <(echo "$wasm_out") || true
  exit 1
fi
rest=$native_out
while IFS= read -r fragment; do
  [ -n "$fragment" ] || continue
  case "$rest" in
    *"$fragment"*) rest=${rest#*"$fragment"} ;;
    *) echo "missing (or out of order): $fragment"; exit 1 ;;
  esac
done < "$expect"
echo "replay $(basename "$script"): $(echo "$native_out" | wc -l) answers agree and match"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
final=$( (cat "$script"; echo; echo '{"op": "signature"}') | "$sim" --journal-out "$dir/journal" | tail -1 |
  sed -n 's/.*"signature":"\([0-9a-f]*\)".*/\1/p')
[[ "$final" =~ ^[0-9a-f]{16}$ ]] || { echo "no final signature"; exit 1; }
native_hash=$("$sim" --replay "$dir/journal" | tail -1)
wasm_hash=$(node --no-experimental-fetch "$wasm_sim" --replay "$dir/journal" | tail -1)
echo "journal $(basename "$script"): signature=$final native replay=$native_hash wasm replay=$wasm_hash"
[ "$final" = "$native_hash" ] && [ "$final" = "$wasm_hash" ]
