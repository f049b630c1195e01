// Assembles the client's document set in client/dist:
//   app.html, style.css            from client/public
//   game.js                        esbuild bundle of client/src (IIFE, es2020)
//   korvane-engine.js/.wasm        the engine's WebAssembly build
//   data/data.js, data/*.json      the catalogue build
//   vendor/maplibre-gl.js/.css     the map renderer (npm maplibre-gl), published as `maplibregl`
//   basemap/style.json             the offline basemap (tools/basemap)
// Input locations come from paths.mjs (KORVANE_WASM_DIR, KORVANE_DATA_DIR).
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { build } from 'esbuild';
import { paths } from './paths.mjs';
import { buildBasemapStyle } from '../tools/basemap/build-basemap.mjs';

const require = createRequire(import.meta.url);

/** The standalone catalogue documents, as the catalogue manifest lists them. */
function catalogueDocuments() {
  if (fs.existsSync(paths.catalogueManifest)) {
    const manifest = JSON.parse(fs.readFileSync(paths.catalogueManifest, 'utf8'));
    if (Array.isArray(manifest.documents)) {
      return manifest.documents.map((/** @type {{file: string}} */ d) => d.file);
    }
  }
  // No manifest: take whatever the catalogue build wrote.
  return fs.existsSync(paths.dataDir)
    ? fs.readdirSync(paths.dataDir).filter((name) => name.endsWith('.json')).sort()
    : [];
}

function checkInputs(/** @type {string[]} */ documents) {
  const wasmHint = 'the WebAssembly build; set KORVANE_WASM_DIR to use another';
  const dataHint = 'the catalogue build; set KORVANE_DATA_DIR to use another';
  /** @type {Array<[string, string]>} */
  const required = [];
  if (!fs.existsSync(paths.wasmDir)) required.push([paths.wasmDir, `directory of ${wasmHint}`]);
  else required.push([paths.engineJs, `engine loader from ${wasmHint}`], [paths.engineWasm, `engine module from ${wasmHint}`]);
  if (!fs.existsSync(paths.dataDir)) required.push([paths.dataDir, `directory of ${dataHint}`]);
  else {
    required.push([paths.dataJs, `catalogue script from ${dataHint}`]);
    for (const file of documents) required.push([path.join(paths.dataDir, file), `catalogue document from ${dataHint}`]);
    if (documents.length === 0) required.push([path.join(paths.dataDir, '*.json'), `catalogue documents from ${dataHint}`]);
  }
  const missing = required.filter(([file]) => !fs.existsSync(file) || file.endsWith('*.json'));
  if (missing.length > 0) {
    console.error('client build: missing input(s):');
    for (const [file, what] of missing) console.error(`  ${file}  (${what})`);
    process.exit(1);
  }
}

const documents = catalogueDocuments();
checkInputs(documents);

fs.rmSync(paths.distDir, { recursive: true, force: true });
fs.mkdirSync(path.join(paths.distDir, 'data'), { recursive: true });

fs.cpSync(paths.publicDir, paths.distDir, { recursive: true });
fs.copyFileSync(paths.engineJs, path.join(paths.distDir, 'korvane-engine.js'));
fs.copyFileSync(paths.engineWasm, path.join(paths.distDir, 'korvane-engine.wasm'));
fs.copyFileSync(paths.dataJs, path.join(paths.distDir, 'data', 'data.js'));
for (const file of documents) {
  fs.copyFileSync(path.join(paths.dataDir, file), path.join(paths.distDir, 'data', file));
}

// The map renderer is its own script, loaded before the game: a page without
// it (the file missing or blocked) shows the map's offline notice.
const maplibreDir = path.join(path.dirname(require.resolve('maplibre-gl/package.json')), 'dist');
fs.mkdirSync(path.join(paths.distDir, 'vendor'), { recursive: true });
for (const file of ['maplibre-gl.js', 'maplibre-gl.css', 'LICENSE.txt']) {
  const target = file === 'LICENSE.txt' ? 'maplibre-gl.LICENSE.txt' : file;
  fs.copyFileSync(path.join(maplibreDir, file), path.join(paths.distDir, 'vendor', target));
}
fs.mkdirSync(path.join(paths.distDir, 'basemap'), { recursive: true });
fs.writeFileSync(path.join(paths.distDir, 'basemap', 'style.json'), JSON.stringify(await buildBasemapStyle()));

await build({
  entryPoints: [paths.srcEntry],
  outfile: path.join(paths.distDir, 'game.js'),
  bundle: true,
  format: 'iife',
  target: 'es2020',
  platform: 'browser',
  legalComments: 'none',
  logLevel: 'warning',
});

const files = fs.readdirSync(paths.distDir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile());
console.log(`client build: ${files.length} documents in ${path.relative(paths.root, paths.distDir)}/`);
