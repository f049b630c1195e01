#!/usr/bin/env bash
# The determinism signature of the fixed scripted shift must be the same from
# korvane-sim and from the WebAssembly engine under node.
#   check-signature.sh KORVANE_SIM WASM_SIM_MJS
set -euo pipefail
native_sig=$("$1" --signature)
wasm_sig=$(node --no-experimental-fetch "$2" --signature)
echo "signature native=$native_sig wasm=$wasm_sig"
[[ "$native_sig" =~ ^[0-9a-f]{16}$ ]] || { echo "bad signature"; exit 1; }
[ "$native_sig" = "$wasm_sig" ]
