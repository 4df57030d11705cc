// One browser test session: a temporary folder, the extension built for an endpoint port,
// headless Chromium with it loaded, the cookie-protected file site, and helpers to click and inspect.
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from '../../../extension/build.mjs';
import { Browser, findChromium, waitFor } from './browser.mjs';
import { startFileServer } from './file-server.mjs';

export const SKIP = 77;

// Leaves with the skip code when a test cannot run on this machine.
export function skipUnless(condition, reason) {
  if (condition) return;
  console.log(`SKIP: ${reason}`);
  process.exit(SKIP);
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function makeTempDir(prefix) {
  return mkdtempSync(join(process.env.TMPDIR || tmpdir(), prefix));
}

export class BrowserSession {
  static async start({ chromium = findChromium(), endpointPort, root = makeTempDir('kestrify-extension-') }) {
    const session = new BrowserSession(root);
    session.extensionDir = build({ browser: 'chromium', port: endpointPort, out: join(root, 'extension') });
    session.files = await startFileServer();
    session.browser = await Browser.launch({
      chromium,
      extensionDir: session.extensionDir,
      profileDir: join(root, 'profile'),
      downloadDir: session.downloadDir,
      homeDir: join(root, 'home'),
    });
    session.worker = await session.browser.extensionWorker();
    session.page = await session.browser.openPage(session.files.pageUrl);
    return session;
  }

  constructor(root) {
    this.root = root;
    this.downloadDir = join(root, 'browser-downloads');
    mkdirSync(this.downloadDir, { recursive: true });
  }

  userAgent() {
    return this.worker.evaluate('navigator.userAgent');
  }

  async setSwitch(on) {
    await this.worker.evaluate(`chrome.storage.local.set({ interceptDownloads: ${on} })`);
  }

  // Clicks a link of the file site's page with the mouse, as a person would:
  // 'file' (the cookie-protected file) or 'blob'.
  async click(linkId) {
    const { x, y } = await this.page.evaluate(`(() => {
      const box = document.getElementById(${JSON.stringify(linkId)}).getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    }
  }

  downloads() {
    return this.worker.evaluate('chrome.downloads.search({})');
  }

  filesInDownloadDir() {
    return readdirSync(this.downloadDir);
  }

  // Waits for the browser to finish a download of its own and returns its bytes.
  async browserDownload(name) {
    const item = await waitFor(`the browser's download of ${name}`, async () =>
      (await this.downloads()).find((d) => d.state === 'complete' && d.filename.endsWith(`/${name}`)));
    return readFileSync(item.filename);
  }

  // Forgets earlier downloads and their files so each case starts clean.
  async clearDownloads() {
    for (const item of await this.downloads()) {
      if (item.state === 'in_progress') await this.worker.evaluate(`chrome.downloads.cancel(${item.id})`);
    }
    await this.worker.evaluate('chrome.downloads.erase({})');
    for (const name of this.filesInDownloadDir()) rmSync(join(this.downloadDir, name), { force: true });
    this.files.requests.length = 0;
  }

  async close() {
    await this.browser?.close();
    await this.files?.close();
    rmSync(this.root, { recursive: true, force: true });
  }
}
