// The extension in headless Chromium against a stand-in endpoint: what it posts for a clicked
// download, when the browser's own download is cancelled and when it is left alone, and the popup.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { findChromium, waitFor } from './browser.mjs';
import { FILE_NAME } from './file-server.mjs';
import { BrowserSession, sha256, skipUnless } from './session.mjs';
import { startStandInEndpoint } from './standin-endpoint.mjs';

skipUnless(findChromium(), 'Chromium is not installed (Debian package chromium)');

const endpoint = await startStandInEndpoint();
let session;

before(async () => {
  session = await BrowserSession.start({ endpointPort: endpoint.port });
});

after(async () => {
  await session?.close();
  if (endpoint.listening) await endpoint.stop();
});

afterEach(async () => {
  endpoint.answer = 'accept';
  endpoint.declineReason = 'browser-integration-off';
  endpoint.delayMs = 0;
  endpoint.posts.length = 0;
  if (!endpoint.listening) await endpoint.start();
  await session.setSwitch(true);
  await session.clearDownloads();
});

describe('a clicked download Kestrify takes', () => {
  const cases = [
    { name: 'answered at once', delayMs: 0 },
    { name: 'answered after 1.5 s, before which the browser saves nothing', delayMs: 1500 },
  ];
  for (const { name, delayMs } of cases) {
    test(name, async () => {
      endpoint.delayMs = delayMs;
      await session.click('file');
      await waitFor('the post', () => endpoint.posts.length === 1);
      const [post] = endpoint.posts;
      assert.deepEqual(post.json, {
        url: session.files.fileUrl,
        filename: FILE_NAME,
        cookies: `${session.files.cookie}; theme=dark`,
        headers: { Referer: session.files.pageUrl, 'User-Agent': await session.userAgent() },
        source: 'browser',
        mimeType: 'application/octet-stream',
      });
      assert.equal(post.origin, `chrome-extension://${session.worker.extensionId}`);
      assert.equal(post.contentType, 'application/json');
      await waitFor('the browser download to be erased', async () => (await session.downloads()).length === 0);
      await waitFor('an empty browser download folder', () => session.filesInDownloadDir().length === 0);
      assert.equal(endpoint.posts.length, 1);
    });
  }
});

describe('a clicked download the browser keeps', () => {
  const cases = [
    { name: 'Kestrify declines browser downloads', answer: 'decline', posts: 1 },
    { name: 'Kestrify answers 500', answer: 'refuse', posts: 1 },
    { name: 'Kestrify answers 200 without success', answer: 'other', posts: 1 },
    { name: 'Kestrify does not answer within the time-out', answer: 'hang', posts: 1 },
    { name: 'Kestrify is not running', stopped: true, posts: 0 },
    { name: 'interception is switched off', switchedOff: true, posts: 0 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      if (c.answer) endpoint.answer = c.answer;
      if (c.stopped) await endpoint.stop();
      if (c.switchedOff) await session.setSwitch(false);
      await session.click('file');
      const bytes = await session.browserDownload(FILE_NAME);
      assert.equal(sha256(bytes), session.files.sha256);
      assert.equal(endpoint.posts.length, c.posts);
    });
  }

  test('a blob: link is never offered', async () => {
    await session.click('blob');
    const bytes = await session.browserDownload('note.txt');
    assert.equal(bytes.toString(), 'made in the page\n');
    assert.equal(endpoint.posts.length, 0);
  });
});

describe('the popup', () => {
  async function openPopup() {
    const popup = await session.browser.openPage(`chrome-extension://${session.worker.extensionId}/popup/popup.html`, { width: 300, height: 200 });
    await waitFor('the status line', async () => (await popup.evaluate("document.getElementById('status').dataset.state")) !== 'checking');
    return popup;
  }

  const cases = [
    { name: 'says Kestrify is running when its endpoint answers', stopped: false, state: 'running', text: 'Kestrify is running' },
    { name: 'says Kestrify is not running when nothing listens', stopped: true, state: 'stopped', text: 'Kestrify is not running' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      if (c.stopped) await endpoint.stop();
      const popup = await openPopup();
      try {
        const shown = await popup.evaluate("[document.getElementById('status').dataset.state, document.getElementById('status-text').textContent]");
        assert.deepEqual(shown, [c.state, c.text]);
      } finally {
        await session.browser.closePage(popup);
      }
    });
  }

  test('says Kestrify is not taking browser downloads after it declined one', async () => {
    endpoint.answer = 'decline';
    await session.click('file');
    await session.browserDownload(FILE_NAME);
    await waitFor('the decline to be stored', async () =>
      (await session.worker.evaluate('chrome.storage.local.get("browserDownloadsDeclined")')).browserDownloadsDeclined === true);
    const popup = await openPopup();
    try {
      await waitFor('the hint', async () => (await popup.evaluate("document.getElementById('hint').textContent")) ===
        'Kestrify is not taking browser downloads; the browser keeps them.');
    } finally {
      await session.browser.closePage(popup);
    }
    endpoint.answer = 'accept';
    await session.clearDownloads();
    await session.click('file');
    await waitFor('the decline to be forgotten', async () =>
      (await session.worker.evaluate('chrome.storage.local.get("browserDownloadsDeclined")')).browserDownloadsDeclined === false);
  });

  test('switch keeps its state in extension storage and on the badge', async () => {
    const popup = await openPopup();
    try {
      assert.equal(await popup.evaluate("document.getElementById('enabled').checked"), true);
      await popup.evaluate("document.getElementById('enabled').click()");
      await waitFor('the switch to be stored off', async () =>
        (await session.worker.evaluate('chrome.storage.local.get("interceptDownloads")')).interceptDownloads === false);
      await waitFor('the off badge', async () => (await session.worker.evaluate('chrome.action.getBadgeText({})')) === 'off');
      await popup.evaluate("document.getElementById('enabled').click()");
      await waitFor('the badge to clear', async () => (await session.worker.evaluate('chrome.action.getBadgeText({})')) === '');
    } finally {
      await session.browser.closePage(popup);
    }
  });
});
