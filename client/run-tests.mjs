// Compiles the client's TypeScript tests with esbuild and runs them with
// node's test runner; exits with the runner's status.
//
//   node client/run-tests.mjs unit    # client/tests/*.test.ts
//   node client/run-tests.mjs e2e     # client/e2e/*.e2e.ts (needs `npm run build`)
//
// Extra arguments go to `node --test` (e.g. --test-name-pattern=clock).
// The compiled files live under node_modules/.cache so that package imports
// resolve; local .mjs modules stay external and load from the source tree, so
// paths.mjs keeps pointing at the repository.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { build } from 'esbuild';
import { paths } from './paths.mjs';

const SUITES = {
  unit: { dir: path.join(paths.clientDir, 'tests'), suffix: '.test.ts', concurrency: 2 },
  e2e: { dir: path.join(paths.clientDir, 'e2e'), suffix: '.e2e.ts', concurrency: 1 },
};

const [suiteName, ...runnerArgs] = process.argv.slice(2);
const suite = SUITES[/** @type {keyof typeof SUITES} */ (suiteName)];
if (!suite) {
  console.error(`usage: node client/run-tests.mjs ${Object.keys(SUITES).join('|')} [node --test options]`);
  process.exit(2);
}
if (suiteName === 'e2e' && !fs.existsSync(path.join(paths.distDir, 'app.html'))) {
  console.error(`test:e2e: ${path.join(paths.distDir, 'app.html')} is missing; run \`npm run build\` first`);
  process.exit(1);
}

const sources = fs
  .readdirSync(suite.dir)
  .filter((name) => name.endsWith(suite.suffix))
  .sort()
  .map((name) => path.join(suite.dir, name));
if (sources.length === 0) {
  console.error(`no ${suite.suffix} files in ${suite.dir}`);
  process.exit(1);
}

const outDir = path.join(paths.root, 'node_modules', '.cache', 'korvane-tests', String(suiteName));
fs.rmSync(outDir, { recursive: true, force: true });

/** @type {import('esbuild').Plugin} */
const keepLocalModules = {
  name: 'keep-local-mjs',
  setup(b) {
    b.onResolve({ filter: /\.mjs$/ }, (args) =>
      args.path.startsWith('.') ? { path: path.resolve(args.resolveDir, args.path), external: true } : undefined,
    );
  },
};

await build({
  entryPoints: sources,
  outdir: outDir,
  outExtension: { '.js': '.mjs' },
  bundle: true,
  format: 'esm',
  platform: 'node',
  target: 'node20',
  packages: 'external',
  sourcemap: 'inline',
  plugins: [keepLocalModules],
  logLevel: 'warning',
});

const compiled = sources.map((src) => path.join(outDir, path.basename(src).replace(/\.ts$/, '.mjs')));
const result = spawnSync(
  process.execPath,
  ['--enable-source-maps', '--test', `--test-concurrency=${suite.concurrency}`, ...runnerArgs, ...compiled],
  { stdio: 'inherit' },
);
process.exit(result.status ?? 1);
