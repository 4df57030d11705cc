// Headless Firefox driven over Marionette (length-prefixed JSON on a loopback port), with a
// fresh profile that stays off the network and saves downloads into a given folder.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { isolatedEnv, waitFor } from './browser.mjs';

export function findFirefox() {
  for (const name of [process.env.FIREFOX, 'firefox-esr', 'firefox'].filter(Boolean)) {
    const found = spawnSync('sh', ['-c', 'command -v "$1"', 'sh', name], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

function profilePrefs(downloadDir) {
  return {
    'marionette.port': 0,
    'browser.download.dir': downloadDir,
    'browser.download.folderList': 2,
    'browser.download.useDownloadDir': true,
    'browser.download.always_ask_before_handling_new_types': false,
    'browser.download.panel.shown': true,
    'browser.shell.checkDefaultBrowser': false,
    'browser.startup.page': 0,
    'browser.startup.homepage_override.mstone': 'ignore',
    'browser.newtabpage.enabled': false,
    'browser.safebrowsing.malware.enabled': false,
    'browser.safebrowsing.phishing.enabled': false,
    'browser.safebrowsing.downloads.enabled': false,
    'app.update.enabled': false,
    'app.normandy.enabled': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'datareporting.healthreport.uploadEnabled': false,
    'toolkit.telemetry.enabled': false,
    'extensions.getAddons.cache.enabled': false,
    'network.connectivity-service.enabled': false,
    'network.captive-portal-service.enabled': false,
    'services.settings.server': 'http://127.0.0.1:9/',
  };
}

class Marionette {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.buffer = Buffer.alloc(0);
    this.greeted = new Promise((resolve) => {
      this.onGreeting = resolve;
    });
    socket.on('data', (chunk) => this.#receive(chunk));
    socket.on('close', () => {
      for (const call of this.pending.values()) call.reject(new Error('Marionette connection closed'));
      this.pending.clear();
    });
  }

  send(command, params = {}) {
    const id = this.nextId++;
    const text = JSON.stringify([0, id, command, params]);
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, command });
      this.socket.write(`${Buffer.byteLength(text)}:${text}`);
    });
  }

  #receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const colon = this.buffer.indexOf(':');
      if (colon < 0) return;
      const length = Number(this.buffer.subarray(0, colon).toString());
      if (this.buffer.length < colon + 1 + length) return;
      const message = JSON.parse(this.buffer.subarray(colon + 1, colon + 1 + length).toString());
      this.buffer = this.buffer.subarray(colon + 1 + length);
      if (!Array.isArray(message)) {
        this.onGreeting(message);
        continue;
      }
      const [, id, error, result] = message;
      const call = this.pending.get(id);
      if (!call) continue;
      this.pending.delete(id);
      if (error) call.reject(new Error(`${call.command}: ${error.message ?? error.error}`));
      else call.resolve(result);
    }
  }
}

export class Firefox {
  static async launch({ firefox, profileDir, downloadDir, homeDir }) {
    mkdirSync(profileDir, { recursive: true });
    const prefs = Object.entries(profilePrefs(downloadDir)).map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});`);
    writeFileSync(join(profileDir, 'user.js'), prefs.join('\n') + '\n');
    const child = spawn(firefox, ['--headless', '--marionette', '-remote-allow-system-access', '--no-remote', '--profile', profileDir], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...isolatedEnv(homeDir), MOZ_CRASHREPORTER_DISABLE: '1' },
    });
    const output = [];
    for (const stream of [child.stdout, child.stderr]) stream.on('data', (chunk) => output.push(chunk));
    const portFile = join(profileDir, 'MarionetteActivePort');
    const port = Number(await waitFor('Firefox to open Marionette', () => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(), { timeoutMs: 30000 }));
    const socket = connect(port, '127.0.0.1');
    const marionette = new Marionette(socket);
    await marionette.greeted;
    await marionette.send('WebDriver:NewSession', { capabilities: { alwaysMatch: { acceptInsecureCerts: false } } });
    return new Firefox(child, marionette, socket, () => Buffer.concat(output).toString());
  }

  constructor(child, marionette, socket, output) {
    this.child = child;
    this.marionette = marionette;
    this.socket = socket;
    this.output = output;
    this.exited = new Promise((resolve) => child.once('exit', resolve));
  }

  send(command, params) {
    return this.marionette.send(command, params);
  }

  // Installs an unpacked add-on for this run only; resolves with its internal moz-extension host.
  async installTemporaryAddon(dir) {
    const { value: id } = await this.send('Addon:Install', { path: dir, temporary: true });
    const uuids = await this.chrome('return Services.prefs.getStringPref("extensions.webextensions.uuids");');
    return JSON.parse(uuids)[id];
  }

  // Runs privileged script in the browser's own context (async when it awaits).
  async chrome(body) {
    await this.send('Marionette:SetContext', { value: 'chrome' });
    try {
      const { value } = await this.send('WebDriver:ExecuteAsyncScript', {
        script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`,
        args: [],
      });
      if (value && typeof value === 'object' && 'error' in value) throw new Error(value.error);
      return value;
    } finally {
      await this.send('Marionette:SetContext', { value: 'content' });
    }
  }

  navigate(url) {
    return this.send('WebDriver:Navigate', { url });
  }

  async content(script) {
    return (await this.send('WebDriver:ExecuteScript', { script, args: [] })).value;
  }

  // Clicks an element of the current page with a real pointer click.
  async click(selector) {
    const found = await this.send('WebDriver:FindElement', { using: 'css selector', value: selector });
    const element = found.value ?? found;
    await this.send('WebDriver:ElementClick', { id: Object.values(element)[0] });
  }

  // The browser's download list: address, target path and outcome of each.
  downloads() {
    return this.chrome(`
      const { Downloads } = ChromeUtils.importESModule('resource://gre/modules/Downloads.sys.mjs');
      const list = await Downloads.getList(Downloads.ALL);
      return (await list.getAll()).map((d) => ({ url: d.source.url, path: d.target.path, succeeded: d.succeeded, stopped: d.stopped }));`);
  }

  clearDownloads() {
    return this.chrome(`
      const { Downloads } = ChromeUtils.importESModule('resource://gre/modules/Downloads.sys.mjs');
      const list = await Downloads.getList(Downloads.ALL);
      for (const d of await list.getAll()) {
        await list.remove(d);
        await d.finalize(true);
      }
      return true;`);
  }

  async close() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.send('Marionette:Quit', { flags: ['eForceQuit'] }).catch(() => {});
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
    this.socket.destroy();
  }
}
