// The background script's wiring in both browser flavours, against a recording browser API and
// a real loopback endpoint: Chromium's hold-until-named path, Firefox's created path, the link menu, the badge.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { build } from '../../../extension/build.mjs';
import { waitFor } from '../e2e/browser.mjs';
import { startStandInEndpoint } from '../e2e/standin-endpoint.mjs';

const USER_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) Test/1.0';
globalThis.navigator ??= {};
Object.defineProperty(globalThis.navigator, 'userAgent', { value: USER_AGENT, configurable: true });

function event() {
  const listeners = [];
  return {
    listeners,
    addListener: (listener) => listeners.push(listener),
    fire: (...args) => listeners.map((listener) => listener(...args)),
  };
}

// A browser API that records what the extension asks of it.
function recordingApi({ chromium }) {
  const calls = [];
  const stored = {};
  const api = {
    calls,
    stored,
    cookieJar: { 'https://files.test/a.zip': [{ name: 'sid', value: 's1', path: '/' }] },
    storage: {
      local: {
        get: async (key) => (key in stored ? { [key]: stored[key] } : {}),
        set: async (values) => {
          const changes = {};
          for (const [key, value] of Object.entries(values)) {
            changes[key] = { oldValue: stored[key], newValue: value };
            stored[key] = value;
          }
          api.storage.onChanged.fire(changes, 'local');
        },
      },
      onChanged: event(),
    },
    cookies: {
      getAll: async ({ url, storeId }) => (calls.push(['cookies', url, storeId]), api.cookieJar[url] ?? []),
      getAllCookieStores: async () => [{ id: '0', tabIds: [1, 2] }, { id: '1', tabIds: [3] }],
    },
    downloads: {
      cancel: async (id) => calls.push(['cancel', id]),
      erase: async (query) => calls.push(['erase', query]),
      download: async (options) => calls.push(['download', options]),
      onCreated: event(),
      ...(chromium ? { onDeterminingFilename: event() } : {}),
    },
    contextMenus: {
      removeAll: async () => calls.push(['menus cleared']),
      create: (item) => calls.push(['menu', item]),
      onClicked: event(),
    },
    action: {
      setBadgeText: async ({ text }) => calls.push(['badge', text]),
      setBadgeBackgroundColor: async () => {},
    },
    runtime: { onInstalled: event(), onStartup: event() },
  };
  return api;
}

const scratch = mkdtempSync(join(tmpdir(), 'kestrify-extension-background-'));
const endpoint = await startStandInEndpoint();
const flavours = {};

before(async () => {
  const out = build({ browser: 'chromium', port: endpoint.port, out: join(scratch, 'package') });
  const script = pathToFileURL(join(out, 'src', 'background.js'));
  // Each flavour loads its own copy of the script, seeing only its own API.
  for (const [name, global, chromium] of [['chromium', 'chrome', true], ['firefox', 'browser', false]]) {
    const api = recordingApi({ chromium });
    delete globalThis.chrome;
    delete globalThis.browser;
    globalThis[global] = api;
    await import(`${script}?${name}`);
    flavours[name] = api;
  }
  delete globalThis.chrome;
  delete globalThis.browser;
});

after(async () => {
  if (endpoint.listening) await endpoint.stop();
  rmSync(scratch, { recursive: true, force: true });
});

afterEach(async () => {
  endpoint.answer = 'accept';
  endpoint.declineReason = 'browser-integration-off';
  endpoint.posts.length = 0;
  if (!endpoint.listening) await endpoint.start();
  for (const api of Object.values(flavours)) {
    api.calls.length = 0;
    for (const key of Object.keys(api.stored)) delete api.stored[key];
  }
});

const fileItem = (fields = {}) => ({
  id: 7,
  url: 'https://files.test/a.zip',
  referrer: 'https://files.test/page',
  filename: 'a.zip',
  state: 'in_progress',
  incognito: false,
  mime: 'application/zip',
  ...fields,
});

const linkPost = {
  url: 'https://files.test/a.zip',
  filename: 'a.zip',
  cookies: 'sid=s1',
  headers: { Referer: 'https://files.test/page', 'User-Agent': USER_AGENT },
  source: 'menu',
};
const expectedPost = { ...linkPost, source: 'browser', mimeType: 'application/zip' };

// Fires a new download in `flavour` and resolves once the extension has settled it,
// with whether Chromium was told to go on (suggest) and the calls made.
async function startDownload(flavour, item) {
  const api = flavours[flavour];
  if (flavour === 'chromium') {
    let suggested = 0;
    const [held] = api.downloads.onDeterminingFilename.fire(item, () => suggested++);
    assert.equal(held, true, 'the name is suggested later');
    await waitFor('the download to be settled', () => suggested > 0 || api.calls.some(([what]) => what === 'erase'), { timeoutMs: 30000, everyMs: 10 });
    return { goesOn: suggested === 1, calls: api.calls };
  }
  const [handled] = api.downloads.onCreated.fire(item);
  const taken = await handled;
  return { goesOn: !taken, calls: api.calls };
}

const removals = (calls) => calls.filter(([what]) => what === 'cancel' || what === 'erase');

for (const flavour of ['chromium', 'firefox']) {
  describe(`${flavour}: a new download`, () => {
    test('taken by Kestrify is cancelled and erased', async () => {
      const { goesOn, calls } = await startDownload(flavour, fileItem());
      assert.equal(goesOn, false);
      assert.deepEqual(removals(calls), [['cancel', 7], ['erase', { id: 7 }]]);
      assert.deepEqual(endpoint.posts.map((p) => p.json), [expectedPost]);
    });

    test('of unknown type is posted without a MIME type', async () => {
      await startDownload(flavour, fileItem({ mime: '' }));
      const { mimeType, ...rest } = expectedPost;
      assert.deepEqual(endpoint.posts.map((p) => p.json), [rest]);
    });

    const leftAlone = [
      { name: 'declined by Kestrify', answer: 'decline', posts: 1 },
      { name: 'declined as a web page', answer: 'decline', reason: 'web-page', item: { mime: 'text/html' }, posts: 1 },
      { name: 'refused by Kestrify', answer: 'refuse', posts: 1 },
      { name: 'with Kestrify stopped', stopped: true, posts: 0 },
      { name: 'with interception switched off', switchedOff: true, posts: 0 },
      { name: 'of a blob: address', item: { url: 'blob:https://files.test/1f-2e' }, posts: 0 },
      { name: 'in a private window', item: { incognito: true }, posts: 0 },
    ];
    for (const c of leftAlone) {
      test(`${c.name} goes on in the browser`, async () => {
        if (c.answer) endpoint.answer = c.answer;
        if (c.reason) endpoint.declineReason = c.reason;
        if (c.stopped) await endpoint.stop();
        if (c.switchedOff) await flavours[flavour].storage.local.set({ interceptDownloads: false });
        const { goesOn, calls } = await startDownload(flavour, fileItem(c.item));
        assert.equal(goesOn, true);
        assert.deepEqual(removals(calls), []);
        assert.equal(endpoint.posts.length, c.posts);
      });
    }

    test('declined while browser integration is off is remembered for the popup until one is taken', async () => {
      const stored = () => flavours[flavour].stored.browserDownloadsDeclined;
      endpoint.answer = 'decline';
      endpoint.declineReason = 'web-page';
      await startDownload(flavour, fileItem());
      assert.equal(stored(), undefined, 'a declined web page says nothing of the setting');
      endpoint.declineReason = 'browser-integration-off';
      await startDownload(flavour, fileItem({ id: 8 }));
      await waitFor('the decline to be stored', () => stored() === true, { timeoutMs: 2000, everyMs: 10 });
      endpoint.answer = 'accept';
      await startDownload(flavour, fileItem({ id: 9 }));
      await waitFor('the decline to be cleared', () => stored() === false, { timeoutMs: 2000, everyMs: 10 });
    });

    test('its container\'s cookies are the ones read', async () => {
      await startDownload(flavour, fileItem({ cookieStoreId: 'firefox-container-2' }));
      assert.deepEqual(flavours[flavour].calls.find(([what]) => what === 'cookies'), ['cookies', 'https://files.test/a.zip', 'firefox-container-2']);
    });
  });

  describe(`${flavour}: the link menu`, () => {
    const click = (linkUrl, tabFields = {}) => {
      const [done] = flavours[flavour].contextMenus.onClicked.fire(
        { menuItemId: 'kestrify-download-link', linkUrl, pageUrl: 'https://files.test/page' },
        { id: 3, url: 'https://files.test/page', incognito: false, ...tabFields },
      );
      return done;
    };
    const browserDownloads = () => flavours[flavour].calls.filter(([what]) => what === 'download');

    test('is added on install as "Download with Kestrify" for links', async () => {
      flavours[flavour].runtime.onInstalled.fire({ reason: 'install' });
      await waitFor('the menu', () => flavours[flavour].calls.some(([what]) => what === 'menu'), { timeoutMs: 30000, everyMs: 10 });
      assert.deepEqual(flavours[flavour].calls.filter(([what]) => what.startsWith('menu')), [
        ['menus cleared'],
        ['menu', { id: 'kestrify-download-link', title: 'Download with Kestrify', contexts: ['link'] }],
      ]);
    });

    test('posts the link as an explicit request', async () => {
      await click('https://files.test/a.zip');
      assert.deepEqual(endpoint.posts.map((p) => p.json), [linkPost]);
      assert.deepEqual(browserDownloads(), []);
    });

    test('hands a declined link to the browser', async () => {
      endpoint.answer = 'decline';
      await click('https://files.test/a.zip');
      assert.deepEqual(browserDownloads(), [['download', { url: 'https://files.test/a.zip' }]]);
    });

    test('hands a refused link to the browser, which then keeps it', async () => {
      endpoint.answer = 'refuse';
      await click('https://files.test/a.zip');
      assert.deepEqual(browserDownloads(), [['download', { url: 'https://files.test/a.zip' }]]);
      endpoint.answer = 'accept';
      const { goesOn } = await startDownload(flavour, fileItem());
      assert.equal(goesOn, true);
      assert.equal(endpoint.posts.length, 1, 'the returned link is not offered again');
      const later = await startDownload(flavour, fileItem({ id: 8 }));
      assert.equal(later.goesOn, false, 'only that one download is let through');
    });

    const privateTabs = [
      ['its own store', { incognito: true }, '1'],
      ['the store the tab names', { incognito: true, cookieStoreId: 'firefox-private' }, 'firefox-private'],
    ];
    for (const [name, tabFields, store] of privateTabs) {
      test(`in a private window reads the cookies of ${name}`, async () => {
        await click('https://files.test/a.zip', tabFields);
        assert.deepEqual(flavours[flavour].calls.find(([what]) => what === 'cookies'), ['cookies', 'https://files.test/a.zip', store]);
        assert.equal(endpoint.posts.length, 1);
        assert.deepEqual(browserDownloads(), []);
      });
    }

    const straightToBrowser = [
      ['a blob: link', 'blob:https://files.test/1f-2e', {}],
      ['a link in a private tab of no known store', 'https://files.test/a.zip', { id: 9, incognito: true }],
    ];
    for (const [name, linkUrl, tabFields] of straightToBrowser) {
      test(`gives ${name} straight to the browser`, async () => {
        await click(linkUrl, tabFields);
        assert.deepEqual(browserDownloads(), [['download', { url: linkUrl }]]);
        assert.equal(endpoint.posts.length, 0);
      });
    }
  });

  describe(`${flavour}: the toolbar badge`, () => {
    test('reads "off" while interception is switched off', async () => {
      const api = flavours[flavour];
      const badges = () => api.calls.filter(([what]) => what === 'badge').map(([, text]) => text);
      api.runtime.onStartup.fire();
      await waitFor('the first badge', () => badges().length === 1, { timeoutMs: 30000, everyMs: 10 });
      await api.storage.local.set({ interceptDownloads: false });
      await waitFor('the off badge', () => badges().length === 2, { timeoutMs: 30000, everyMs: 10 });
      await api.storage.local.set({ interceptDownloads: true });
      await waitFor('the cleared badge', () => badges().length === 3, { timeoutMs: 30000, everyMs: 10 });
      assert.deepEqual(badges(), ['', 'off', '']);
    });
  });
}
