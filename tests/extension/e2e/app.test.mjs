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
import { buildRequest, isRunning } from '../../../extension/src/intercept.js';
import { findChromium, waitFor } from './browser.mjs';
import { FILE_NAME, WEB_PAGE, WEB_PAGE_NAME } from './file-server.mjs';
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
  // KESTRIFY_BRIDGE_PORT (`port`, or a free one), or 8765 when the app keeps that one and nothing else held it before.
  async start(port) {
    port ??= await freePort();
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

  // Writes one setting into the app's store (read at its next start).
  setStoredSetting(key, value) {
    const folder = join(this.env.XDG_CONFIG_HOME, 'Kestrify');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'Kestrify.conf'), `[General]\n${key}=${value}\n`);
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

test('a web page the browser downloads stays with the browser', async () => {
  await session.clearDownloads();
  await session.click('webpage');
  const bytes = await session.browserDownload(WEB_PAGE_NAME);
  assert.equal(bytes.toString(), WEB_PAGE);
  await waitFor('Kestrify to say it left the page', () => app.log().includes(`↩️ Left to the browser: ${WEB_PAGE_NAME} (web-page)`));
  assert.deepEqual(readdirSync(app.downloads), [FILE_NAME], 'Kestrify took nothing more');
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

test('with Browser Integration off the browser keeps a clicked file, and the link menu still hands one over', async () => {
  await session.clearDownloads();
  rmSync(join(app.downloads, FILE_NAME), { force: true });
  app.setStoredSetting('interceptBrowser', 'false');
  assert.equal(await app.start(app.port), app.port);

  await session.click('file');
  const bytes = await session.browserDownload(FILE_NAME);
  assert.equal(sha256(bytes), session.files.sha256);
  assert.match(app.log(), new RegExp(`↩️ Left to the browser: ${FILE_NAME} \\(browser-integration-off\\)`));
  assert.deepEqual(readdirSync(app.downloads), [], 'Kestrify took nothing');
  await waitFor('the decline to be noted for the popup', async () =>
    (await session.worker.evaluate('chrome.storage.local.get("browserDownloadsDeclined")')).browserDownloadsDeclined === true);

  // What the link menu posts, from the extension's own page, with the browser's cookies.
  const cookies = await session.worker.evaluate(`chrome.cookies.getAll({ url: ${JSON.stringify(session.files.fileUrl)} })`);
  const request = buildRequest({ url: session.files.fileUrl, filename: '', referrer: session.files.pageUrl, startedBy: 'menu' },
    cookies, await session.userAgent());
  const answer = await session.worker.evaluate(`fetch(${JSON.stringify(`${endpointAt(app.port)}/download`)}, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: ${JSON.stringify(JSON.stringify(request))},
  }).then((response) => response.text())`);
  assert.equal(answer, '{"success":true}');
  const target = join(app.downloads, FILE_NAME);
  await waitFor(`${FILE_NAME} in Kestrify's Downloads folder`, () =>
    existsSync(target) && statSync(target).size === session.files.body.length, { timeoutMs: 60000, everyMs: 200 });
  assert.equal(sha256(readFileSync(target)), session.files.sha256);
});
