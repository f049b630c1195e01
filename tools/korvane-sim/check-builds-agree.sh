#!/usr/bin/env bash
# The native korvane-sim and the WebAssembly engine under node must answer the
# same script line for line, and agree on the determinism signature.
#   check-builds-agree.sh KORVANE_SIM WASM_SIM_MJS SCRIPT
set -euo pipefail
sim=$1 wasm_sim=$2 script=$3
native_out=$("$sim" < "$script")
wasm_out=$(node --no-experimental-fetch "$wasm_sim" < "$script")
if [ "$native_out" != "$wasm_out" ]; then
  echo "native and WebAssembly answers differ:"
  diff <(echo "$native_out") <(echo "$wasm_out") || true
  exit 1
fi
lines=$(wc -l < <(grep -v '^[[:space:]]*$' "$script"))
answers=$(echo "$native_out" | wc -l)
[ "$lines" -eq "$answers" ] || { echo "expected $lines answers, got $answers"; exit 1; }
refused=$(echo "$native_out" | grep -c '"ok":false' || true)
[ "$refused" -eq 4 ] || { echo "expected 4 refused lines, got $refused"; echo "$native_out"; exit 1; }
echo "$native_out" | grep -q '"simClock":"19:00:40"' || { echo "top bar clock missing"; exit 1; }

native_sig=$("$sim" --signature)
wasm_sig=$(node --no-experimental-fetch "$wasm_sim" --signature)
echo "signature native=$native_sig wasm=$wasm_sig"
[[ "$native_sig" =~ ^[0-9a-f]{16}$ ]] || { echo "bad signature"; exit 1; }
[ "$native_sig" = "$wasm_sig" ]
