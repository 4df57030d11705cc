// The Firefox package as a temporary add-on in headless Firefox against a stand-in endpoint:
// what it posts for a clicked download, when the browser's own download is cancelled or kept, the popup.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { build } from '../../../extension/build.mjs';
import { waitFor } from './browser.mjs';
import { FILE_NAME, startFileServer } from './file-server.mjs';
import { Firefox, findFirefox } from './firefox.mjs';
import { makeTempDir, sha256, skipUnless } from './session.mjs';
import { startStandInEndpoint } from './standin-endpoint.mjs';

const firefoxPath = findFirefox();
skipUnless(firefoxPath, 'Firefox is not installed (Debian package firefox-esr)');

const root = makeTempDir('kestrify-extension-firefox-');
const downloadDir = join(root, 'downloads');
const endpoint = await startStandInEndpoint();
// Firefox names a download before the extension hears of it; a paced body keeps it running until the answer.
const files = await startFileServer({ bytesPerSecond: 8 * 1024 * 1024 });
let firefox;
let extensionHost;

before(async () => {
  const extension = build({ browser: 'firefox', port: endpoint.port, out: join(root, 'extension') });
  firefox = await Firefox.launch({ firefox: firefoxPath, profileDir: join(root, 'profile'), downloadDir, homeDir: join(root, 'home') });
  extensionHost = await firefox.installTemporaryAddon(extension);
});

after(async () => {
  await firefox?.close();
  if (endpoint.listening) await endpoint.stop();
  await files.close();
  rmSync(root, { recursive: true, force: true });
});

afterEach(async () => {
  endpoint.answer = 'accept';
  endpoint.posts.length = 0;
  if (!endpoint.listening) await endpoint.start();
  await firefox.clearDownloads();
  for (const name of readdirSync(downloadDir)) rmSync(join(downloadDir, name), { force: true });
});

async function clickOnPage(linkId) {
  await firefox.navigate(files.pageUrl);
  await firefox.click(`#${linkId}`);
}

async function browserDownload(name) {
  const item = await waitFor(`Firefox's download of ${name}`, async () =>
    (await firefox.downloads()).find((d) => d.succeeded && d.path.endsWith(`/${name}`)));
  return readFileSync(item.path);
}

const popupUrl = () => `moz-extension://${extensionHost}/popup/popup.html`;

async function openPopup() {
  await firefox.navigate(popupUrl());
  await waitFor('the status line', async () => (await firefox.content("return document.getElementById('status').dataset.state")) !== 'checking');
}

describe('a clicked download in Firefox', () => {
  test('taken by Kestrify is cancelled and removed from the list', async () => {
    await clickOnPage('file');
    await waitFor('the post', () => endpoint.posts.length === 1);
    const [post] = endpoint.posts;
    assert.deepEqual(post.json, {
      url: files.fileUrl,
      filename: FILE_NAME,
      cookies: `${files.cookie}; theme=dark`,
      headers: { Referer: files.pageUrl, 'User-Agent': await firefox.content('return navigator.userAgent') },
      source: 'browser',
      mimeType: 'application/octet-stream',
    });
    assert.equal(post.origin, `moz-extension://${extensionHost}`);
    await waitFor('the download to leave the list', async () => (await firefox.downloads()).length === 0);
    await waitFor('an empty download folder', () => readdirSync(downloadDir).length === 0);
  });

  const kept = [
    { name: 'declined by Kestrify is kept', answer: 'decline', posts: 1 },
    { name: 'refused by Kestrify is kept', answer: 'refuse', posts: 1 },
    { name: 'with Kestrify not running is kept', stopped: true, posts: 0 },
  ];
  for (const c of kept) {
    test(c.name, async () => {
      if (c.answer) endpoint.answer = c.answer;
      if (c.stopped) await endpoint.stop();
      await clickOnPage('file');
      assert.equal(sha256(await browserDownload(FILE_NAME)), files.sha256);
      assert.equal(endpoint.posts.length, c.posts);
    });
  }

  test('of a blob: address is never offered', async () => {
    await clickOnPage('blob');
    assert.equal((await browserDownload('note.txt')).toString(), 'made in the page\n');
    assert.equal(endpoint.posts.length, 0);
  });
});

describe('the popup in Firefox', () => {
  test('says Kestrify is running when its endpoint answers', async () => {
    await openPopup();
    assert.equal(await firefox.content("return document.getElementById('status-text').textContent"), 'Kestrify is running');
  });

  test('switched off, downloads stay in the browser', async () => {
    await openPopup();
    await firefox.click('#enabled');
    await waitFor('the switch to be off', async () => (await firefox.content("return document.getElementById('enabled').checked")) === false);
    try {
      await clickOnPage('file');
      assert.equal(sha256(await browserDownload(FILE_NAME)), files.sha256);
      assert.equal(endpoint.posts.length, 0);
    } finally {
      await openPopup();
      await firefox.click('#enabled');
    }
  });
});
