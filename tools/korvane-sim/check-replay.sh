#!/usr/bin/env bash
# Replays a recorded script through korvane-sim and through the WebAssembly
# engine under node: the answers must be identical, and every line of the
# .expect file beside the script must appear in them, in order. Then the
# run's journal is replayed natively and in WebAssembly: both end in the
# hash that `signature` answered at the end of the script.
#   check-replay.sh KORVANE_SIM WASM_SIM_MJS SCRIPT.jsonl
#
# A script with a .without file beside it runs on the catalogue without the
# top-level keys that file lists (one a line): the replays of handcrafted
# call flows leave out the procedural world dataset, so that no procedural
# call, evolution or extra caller reaches them; the living world's replay
# leaves out the control-room colleagues, so the player's calls stay open.
set -euo pipefail
sim=$1 wasm_sim=$2 script=$3
expect=${script%.jsonl}.expect
without=${script%.jsonl}.without

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
catalogue=()
if [ -f "$without" ]; then
  node -e '
    const fs = require("fs");
    const [source, list, out] = process.argv.slice(1);
    const document = JSON.parse(fs.readFileSync(source, "utf8"));
    for (const key of fs.readFileSync(list, "utf8").split("\n").map((k) => k.trim()).filter(Boolean)) delete document[key];
    fs.writeFileSync(out, JSON.stringify(document));
  ' "$(dirname "$sim")/data/catalogue.json" "$without" "$dir/catalogue.json"
  catalogue=(--catalogue "$dir/catalogue.json")
fi

native_out=$("$sim" "${catalogue[@]}" < "$script")
wasm_out=$(node --no-experimental-fetch "$wasm_sim" "${catalogue[@]}" < "$script")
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

final=$( (cat "$script"; echo; echo '{"op": "signature"}') | "$sim" "${catalogue[@]}" --journal-out "$dir/journal" | tail -1 |
  sed -n 's/.*"signature":"\([0-9a-f]*\)".*/\1/p')
[[ "$final" =~ ^[0-9a-f]{16}$ ]] || { echo "no final signature"; exit 1; }
native_hash=$("$sim" "${catalogue[@]}" --replay "$dir/journal" | tail -1)
wasm_hash=$(node --no-experimental-fetch "$wasm_sim" "${catalogue[@]}" --replay "$dir/journal" | tail -1)
echo "journal $(basename "$script"): signature=$final native replay=$native_hash wasm replay=$wasm_hash"
[ "$final" = "$native_hash" ] && [ "$final" = "$wasm_hash" ]
