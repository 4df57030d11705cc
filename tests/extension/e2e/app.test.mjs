// The extension in headless Chromium with the real Kestrify app behind it:
//   node app.test.mjs PATH_TO_KESTRIFY
// A clicked link to a cookie-protected file arrives byte-identical in Kestrify's Downloads folder
// while the browser's download is cancelled; with Kestrify stopped the browser saves it itself.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { isRunning } from '../../../extension/src/intercept.js';
import { findChromium, waitFor } from './browser.mjs';
import { FILE_NAME } from './file-server.mjs';
import { BrowserSession, makeTempDir, sha256, skipUnless } from './session.mjs';

const DEFAULT_PORT = 8765;
const appPath = process.argv[2];

function isExecutable(path) {
  try {
    accessSync(path, constants.X_OK);
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

skipUnless(findChromium(), 'Chromium is not installed (Debian package chromium)');
skipUnless(appPath && isExecutable(appPath), `the Kestrify app is not built (${appPath || 'no path given'})`);

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const endpointAt = (port) => `http://127.0.0.1:${port}`;

// Kestrify with its own home, settings, cache and Downloads folder, its bridge on a free port.
class App {
  constructor(path, root) {
    this.path = path;
    this.home = join(root, 'home');
    this.downloads = join(this.home, 'Downloads');
    this.output = [];
    const config = join(this.home, '.config');
    const runtime = join(root, 'runtime');
    for (const dir of [this.downloads, config, join(this.home, '.cache'), runtime]) mkdirSync(dir, { recursive: true, mode: 0o700 });
    writeFileSync(join(config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: config,
      XDG_CACHE_HOME: join(this.home, '.cache'),
      XDG_DATA_HOME: join(this.home, '.local', 'share'),
      XDG_RUNTIME_DIR: runtime,
      QT_QPA_PLATFORM: 'offscreen',
    };
  }

  // Starts the app and resolves with the port its bridge answers on: the one asked for through
  // KESTRIFY_BRIDGE_PORT, or 8765 when the app keeps that one and nothing else held it before.
  async start() {
    const port = await freePort();
    const defaultWasFree = !(await isRunning({ endpoint: endpointAt(DEFAULT_PORT), timeoutMs: 10000 }));
    this.child = spawn(this.path, [], { env: { ...this.env, KESTRIFY_BRIDGE_PORT: String(port) }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    for (const stream of [this.child.stdout, this.child.stderr]) stream.on('data', (chunk) => this.output.push(chunk));
    this.port = await waitFor('the Kestrify bridge to answer', async () => {
      if (this.child.exitCode !== null) throw new Error(`Kestrify exited early (${this.child.exitCode}):\n${this.log()}`);
      if (await isRunning({ endpoint: endpointAt(port), timeoutMs: 500 })) return port;
      if (defaultWasFree && (await isRunning({ endpoint: endpointAt(DEFAULT_PORT), timeoutMs: 500 }))) return DEFAULT_PORT;
      return 0;
    }, { timeoutMs: 30000, everyMs: 200 });
    return this.port;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }

  log() {
    return Buffer.concat(this.output).toString();
  }
}

const root = makeTempDir('kestrify-extension-app-');
const app = new App(appPath, root);
let session;

before(async () => {
  const port = await app.start();
  session = await BrowserSession.start({ endpointPort: port, root: join(root, 'browser') });
});

after(async () => {
  await app.stop();
  await session?.close();
  rmSync(root, { recursive: true, force: true });
});

test('Kestrify downloads a clicked file with its cookie and the browser cancels its own', async () => {
  await session.click('file');
  const target = join(app.downloads, FILE_NAME);
  await waitFor(`${FILE_NAME} in Kestrify's Downloads folder`, () =>
    existsSync(target) && statSync(target).size === session.files.body.length, { timeoutMs: 60000, everyMs: 200 })
    .catch((error) => {
      throw new Error(`${error.message}\nKestrify said:\n${app.log()}`);
    });
  assert.equal(sha256(readFileSync(target)), session.files.sha256);
  const probes = session.files.fileRequests().filter((r) => r.method === 'HEAD');
  assert.ok(probes.length > 0, 'Kestrify probed the file');
  for (const probe of probes) assert.match(probe.cookie, new RegExp(`(^|; )${session.files.cookie}(;|$)`));
  await waitFor('the browser download to be erased', async () => (await session.downloads()).length === 0);
  await waitFor('an empty browser download folder', () => session.filesInDownloadDir().length === 0);
});

test('with Kestrify stopped the browser downloads the file itself', async () => {
  await session.clearDownloads();
  await app.stop();
  assert.equal(await isRunning({ endpoint: endpointAt(app.port), timeoutMs: 1000 }), false);
  await session.click('file');
  const bytes = await session.browserDownload(FILE_NAME);
  assert.equal(sha256(bytes), session.files.sha256);
  assert.deepEqual(readdirSync(app.downloads), [FILE_NAME], 'Kestrify got nothing more');
});
