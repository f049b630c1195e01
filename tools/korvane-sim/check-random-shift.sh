#!/usr/bin/env bash
# A busy 60-minute shift of all three services played by seeded random legal
# and illegal operations, then replayed from its journal natively and in
# WebAssembly: the three runs end in the same state hash.
#   check-random-shift.sh KORVANE_SIM WASM_SIM_MJS SEED
set -euo pipefail
sim=$1 wasm_sim=$2 seed=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
journal=$dir/shift.journal
played=$("$sim" --random-shift "$seed" --minutes 60 --journal-out "$journal")
summary=$(echo "$played" | head -1)
original=$(echo "$played" | tail -1)
native=$("$sim" --replay "$journal" | tail -1)
wasm=$(node --no-experimental-fetch "$wasm_sim" --replay "$journal" | tail -1)
echo "$summary; $(($(wc -l < "$journal") - 1)) journal entries"
echo "hash original=$original native replay=$native wasm replay=$wasm"
[[ "$original" =~ ^[0-9a-f]{16}$ ]] || { echo "bad signature"; exit 1; }
# The mix must hold both kinds, and the shift must have been worked.
[[ "$summary" =~ ^[0-9]+\ operations,\ [1-9][0-9]*\ accepted,\ [1-9][0-9]*\ refused$ ]] || { echo "no mix"; exit 1; }
for op in dispatchUnit saveCad closeCad; do
  grep -q "\"op\":\"$op\"" "$journal" || { echo "no accepted $op in the journal"; exit 1; }
done
[ "$original" = "$native" ] && [ "$original" = "$wasm" ]
