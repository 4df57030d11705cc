// Headless Chromium with the extension loaded, driven over the debugging pipe:
// pages to click in, the extension's service worker to evaluate in, and a fresh profile.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CdpPipe } from './cdp.mjs';

// The Chromium executable, or null when the machine has none.
export function findChromium() {
  const candidates = [process.env.CHROMIUM, 'chromium', 'chromium-browser'].filter(Boolean);
  for (const name of candidates) {
    const found = spawnSync('sh', ['-c', 'command -v "$1"', 'sh', name], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

// Environment for a browser whose home and XDG folders lie in `homeDir`, away from the user's.
export function isolatedEnv(homeDir) {
  const env = {
    ...process.env,
    HOME: homeDir,
    XDG_CONFIG_HOME: join(homeDir, '.config'),
    XDG_CACHE_HOME: join(homeDir, '.cache'),
    XDG_DATA_HOME: join(homeDir, '.local', 'share'),
  };
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.XDG_DATA_HOME]) mkdirSync(dir, { recursive: true });
  return env;
}

export async function waitFor(what, check, { timeoutMs = 20000, everyMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

class Session {
  constructor(cdp, sessionId) {
    this.cdp = cdp;
    this.sessionId = sessionId;
  }

  send(method, params = {}) {
    return this.cdp.send(method, params, this.sessionId);
  }

  // Evaluates an expression (awaiting a promise) and returns its value.
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      throw new Error(`evaluation failed: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result.value;
  }
}

export class Browser {
  static async launch({ chromium, extensionDir, profileDir, downloadDir, homeDir }) {
    mkdirSync(join(profileDir, 'Default'), { recursive: true });
    writeFileSync(join(profileDir, 'Default', 'Preferences'), JSON.stringify({
      download: { default_directory: downloadDir, prompt_for_download: false, directory_upgrade: true },
      savefile: { default_directory: downloadDir },
    }));
    const args = [
      '--headless=new',
      '--disable-gpu',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--password-store=basic',
      '--remote-debugging-pipe',
      `--user-data-dir=${profileDir}`,
      `--load-extension=${extensionDir}`,
      `--disable-extensions-except=${extensionDir}`,
      'about:blank',
    ];
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    const child = spawn(chromium, args, { env: isolatedEnv(homeDir), stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const errors = [];
    child.stderr.on('data', (chunk) => errors.push(chunk));
    const browser = new Browser(child, new CdpPipe(child.stdio[3], child.stdio[4]), () => Buffer.concat(errors).toString());
    await browser.cdp.send('Target.setDiscoverTargets', { discover: true });
    return browser;
  }

  constructor(child, cdp, stderr) {
    this.child = child;
    this.cdp = cdp;
    this.stderr = stderr;
    this.exited = new Promise((resolve) => child.once('exit', resolve));
  }

  async targets() {
    return (await this.cdp.send('Target.getTargets')).targetInfos;
  }

  async attach(targetId) {
    const { sessionId } = await this.cdp.send('Target.attachToTarget', { targetId, flatten: true });
    return new Session(this.cdp, sessionId);
  }

  // The extension's service worker, attached; its id comes from the worker's address.
  async extensionWorker() {
    const target = await waitFor('the extension service worker', async () =>
      (await this.targets()).find((t) => t.type === 'service_worker' && t.url.startsWith('chrome-extension://')));
    const worker = await this.attach(target.targetId);
    worker.extensionId = new URL(target.url).host;
    // Just after start-up the worker may not have its extension APIs yet.
    await waitFor('the extension APIs in the worker', () =>
      worker.evaluate("typeof chrome === 'object' && Boolean(chrome.runtime?.id)").catch(() => false));
    return worker;
  }

  // A new tab showing `url`, attached, once its document has loaded.
  async openPage(url, { width = 800, height = 600 } = {}) {
    const { targetId } = await this.cdp.send('Target.createTarget', { url: 'about:blank' });
    const page = await this.attach(targetId);
    page.targetId = targetId;
    await page.send('Page.enable');
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    const loaded = this.cdp.waitForEvent('Page.loadEventFired', (_, sessionId) => sessionId === page.sessionId);
    await page.send('Page.navigate', { url });
    await loaded;
    return page;
  }

  async closePage(page) {
    await this.cdp.send('Target.closeTarget', { targetId: page.targetId });
  }

  async close() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.cdp.send('Browser.close').catch(() => {});
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}
