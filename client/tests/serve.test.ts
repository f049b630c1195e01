// The development server: content types the browser relies on (wasm
// streaming compile needs application/wasm) and no way out of the root.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../../tools/serve.mjs';

/** Sends the path exactly as written (fetch/URL would normalise it first). */
function rawGet(port: number, rawPath: string, method = 'GET'): Promise<{ status: number; type: string; body: string }> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: rawPath, method }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk: string) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, type: String(res.headers['content-type'] ?? ''), body }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('dev server', () => {
  let base: string;
  let server: Awaited<ReturnType<typeof startServer>>;

  before(async () => {
    base = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-serve-'));
    const root = path.join(base, 'dist');
    fs.mkdirSync(path.join(root, 'data'), { recursive: true });
    fs.writeFileSync(path.join(root, 'app.html'), '<!doctype html><title>app</title>');
    fs.writeFileSync(path.join(root, 'game.js'), 'void 0;');
    fs.writeFileSync(path.join(root, 'style.css'), 'body{}');
    fs.writeFileSync(path.join(root, 'korvane-engine.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]));
    fs.writeFileSync(path.join(root, 'data', 'roads.json'), '{"roads":[]}');
    fs.writeFileSync(path.join(base, 'secret.txt'), 'SECRET');
    fs.symlinkSync(path.join(base, 'secret.txt'), path.join(root, 'link-out.txt'));
    server = await startServer({ root, port: 0 });
  });

  after(async () => {
    await server.close();
    fs.rmSync(base, { recursive: true, force: true });
  });

  test('listens on 127.0.0.1 on the port it picked', () => {
    assert.ok(server.port > 0);
    assert.equal(server.url, `http://127.0.0.1:${server.port}`);
  });

  test('serves documents with their content types', async () => {
    const cases: Array<[string, string, string]> = [
      ['/app.html', 'text/html', '<!doctype html><title>app</title>'],
      ['/game.js', 'text/javascript', 'void 0;'],
      ['/style.css', 'text/css', 'body{}'],
      ['/korvane-engine.wasm', 'application/wasm', '\0asm\u0001\0\0\0'],
      ['/data/roads.json', 'application/json', '{"roads":[]}'],
      ['/app.html?offline=1&desktop=1', 'text/html', '<!doctype html><title>app</title>'],
    ];
    for (const [url, type, body] of cases) {
      const res = await rawGet(server.port, url);
      assert.equal(res.status, 200, url);
      assert.equal(res.type.split(';')[0], type, url);
      assert.equal(res.body, body, url);
    }
  });

  test('nothing outside the root is reachable', async () => {
    const attempts = [
      '/../secret.txt',
      '/data/../../secret.txt',
      '/%2e%2e/secret.txt',
      '/..%2fsecret.txt',
      '/data/..%2f..%2fsecret.txt',
      '/%2e%2e%2f%2e%2e%2fsecret.txt',
      '/..%5csecret.txt',
      '/link-out.txt',
      '/app.html%00.txt',
      '/%E0%A4%A',
      '/missing.js',
      '/data',
    ];
    for (const url of attempts) {
      const res = await rawGet(server.port, url);
      assert.equal(res.status, 404, url);
      assert.doesNotMatch(res.body, /SECRET/, url);
    }
  });

  test('only reads', async () => {
    assert.equal((await rawGet(server.port, '/app.html', 'POST')).status, 405);
    const head = await rawGet(server.port, '/game.js', 'HEAD');
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
  });
});
