// The WebAssembly twin of korvane-sim: the same JSON lines in, the same
// answers out, run by the engine compiled to WebAssembly under node.
//
//   node tools/wasm-sim.mjs [--seed N] [--catalogue FILE] [--signature] < script.jsonl
//   node tools/wasm-sim.mjs [--catalogue FILE] --replay JOURNAL
//
// With --signature it runs tools/korvane-sim/signature.jsonl and prints the
// hash of the final state, which must equal `korvane-sim --signature`. With
// --replay it replays a journal written by `korvane-sim --journal-out` and
// prints what `korvane-sim --replay` prints: the entry count, then the hash.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SIM_EPOCH_MS = 1767225600000;

function parseArgs(argv) {
  const options = { seed: 1, catalogue: path.join(root, 'build/native/data/catalogue.json'), signature: false, replay: null,
    wasmDir: process.env.KORVANE_WASM_DIR || path.join(root, 'build/wasm') };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--seed' && i + 1 < argv.length && /^\d+$/.test(argv[i + 1])) options.seed = Number(argv[++i]);
    else if (arg === '--catalogue' && i + 1 < argv.length) options.catalogue = argv[++i];
    else if (arg === '--signature') options.signature = true;
    else if (arg === '--replay' && i + 1 < argv.length) options.replay = argv[++i];
    else {
      console.error('usage: wasm-sim.mjs [--seed N] [--catalogue FILE] [--signature | --replay JOURNAL] < script.jsonl');
      process.exit(2);
    }
  }
  return options;
}

// Returns the answer line as text: the engine's own text, passed through
// untouched so that it matches korvane-sim byte for byte.
function runLine(engine, line, number) {
  let parsed;
  try {
    parsed = JSON.parse(line);
  } catch {
    return JSON.stringify({ ok: false, error: `Line ${number} is not valid JSON.` });
  }
  if (!parsed || typeof parsed.op !== 'string') {
    return JSON.stringify({ ok: false, error: `Line ${number} needs "op" (a text).` });
  }
  return engine.run(parsed.op, JSON.stringify(parsed.args ?? {}));
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const require = createRequire(import.meta.url);
  const createEngine = require(path.join(options.wasmDir, 'korvane-engine.js'));
  const module = await createEngine({ wasmBinary: fs.readFileSync(path.join(options.wasmDir, 'korvane-engine.wasm')) });
  const engine = new module.Engine();
  if (options.replay) {
    const replayed = JSON.parse(engine.replay(fs.readFileSync(options.catalogue, 'utf8'),
      fs.readFileSync(options.replay, 'utf8')));
    if (!replayed.ok) {
      console.error(`wasm-sim: ${replayed.error}`);
      process.exit(1);
    }
    console.log(`replayed ${replayed.entries} entries`);
    console.log(replayed.signature);
    return;
  }
  const loaded = JSON.parse(engine.load(fs.readFileSync(options.catalogue, 'utf8'),
    JSON.stringify({ seed: options.seed, manualClockMs: SIM_EPOCH_MS })));
  if (!loaded.ok) {
    console.error(`wasm-sim: ${loaded.error}`);
    process.exit(1);
  }
  if (options.signature) {
    const lines = fs.readFileSync(path.join(root, 'tools/korvane-sim/signature.jsonl'), 'utf8').split('\n');
    for (let i = 0; i < lines.length; i++) {
      if (!lines[i].trim()) continue;
      const answer = runLine(engine, lines[i], i + 1);
      if (!JSON.parse(answer).ok) {
        console.error(`wasm-sim: signature script line ${i + 1}: ${answer}`);
        process.exit(1);
      }
    }
    console.log(JSON.parse(engine.run('signature', '{}')).result.signature);
    return;
  }
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  let number = 0;
  for await (const line of input) {
    number++;
    if (!line.trim()) continue;
    console.log(runLine(engine, line, number));
  }
}

main();
