#!/usr/bin/env bash
# A shift that lives through three pages: the first closes 10 minutes in,
# the second imports its backup file, recovers the autosave, plays to
# minute 20 and closes too, and the third recovers that and plays the shift
# to its end. The third's journal, carried on from the saved journals,
# holds all three lives and replays natively and in WebAssembly to the hash
# the third page ended with.
#   check-recovered-shift.sh KORVANE_SIM WASM_SIM_MJS SEED
set -euo pipefail
sim=$1 wasm_sim=$2 seed=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$sim" --seed 11 --random-shift "$seed" --minutes 30 --stop-at-minute 10 --autosave \
  --journal-out "$dir/first.journal" --backup-out "$dir/first.json" > /dev/null
grep -q '"qk_cc_active_shift_journal_v1_0"' "$dir/first.json" || { echo "the backup holds no saved journal"; exit 1; }
"$sim" --seed 22 --backup-in "$dir/first.json" --recover --random-shift $((seed + 1)) --stop-at-minute 20 --autosave \
  --backup-out "$dir/second.json" > /dev/null
played=$("$sim" --seed 33 --backup-in "$dir/second.json" --recover --random-shift $((seed + 2)) --autosave \
  --journal-out "$dir/shift.journal")
original=$(echo "$played" | tail -1)
segments=$(grep -c '^{"segment":' "$dir/shift.journal" || true)
native=$("$sim" --replay "$dir/shift.journal" | tail -1)
wasm=$(node --no-experimental-fetch "$wasm_sim" --replay "$dir/shift.journal" | tail -1)
echo "$(echo "$played" | head -1); $(($(wc -l < "$dir/shift.journal") - 1 - segments)) journal entries in $((segments + 1)) segments"
echo "hash original=$original native replay=$native wasm replay=$wasm"
[[ "$original" =~ ^[0-9a-f]{16}$ ]] || { echo "bad signature"; exit 1; }
[ "$segments" = 2 ] || { echo "expected the journal of three pages"; exit 1; }
# The first page's own journal is where the whole one begins.
sed -n 2p "$dir/first.journal" > "$dir/first.line"
sed -n 2p "$dir/shift.journal" | cmp -s - "$dir/first.line" || { echo "the shift's journal does not begin with the first page's"; exit 1; }
[ "$original" = "$native" ] && [ "$original" = "$wasm" ]
