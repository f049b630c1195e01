// Where the client build finds its inputs and puts its output. Everything
// that reads build artifacts (the build, the dev server, the tests) asks here,
// so the layout is written down once.
//
//   import { paths } from './paths.mjs';
//   fs.readFileSync(paths.engineWasm);
//
// KORVANE_WASM_DIR and KORVANE_DATA_DIR point the build at other engine or
// catalogue outputs (for example a second build tree).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const wasmDir = path.resolve(process.env.KORVANE_WASM_DIR || path.join(root, 'build', 'wasm'));
const dataDir = path.resolve(process.env.KORVANE_DATA_DIR || path.join(root, 'build', 'native', 'data'));

export const paths = Object.freeze({
  root,
  clientDir: path.join(root, 'client'),
  publicDir: path.join(root, 'client', 'public'),
  srcEntry: path.join(root, 'client', 'src', 'main.ts'),
  distDir: path.join(root, 'client', 'dist'),
  catalogueManifest: path.join(root, 'data', 'catalogue', 'manifest.json'),
  wasmDir,
  dataDir,
  engineJs: path.join(wasmDir, 'korvane-engine.js'),
  engineWasm: path.join(wasmDir, 'korvane-engine.wasm'),
  dataJs: path.join(dataDir, 'data.js'),
});
