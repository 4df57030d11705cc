// The extension's decisions: which downloads are offered, the request built for each,
// and how answers, refusals and time-outs of a real loopback server are read.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { describe, test } from 'node:test';
import {
  buildRequest,
  cookieHeader,
  declineReason,
  downloadUrl,
  isAccepted,
  isInterceptable,
  isRunning,
  isSwitchedOn,
  postDownload,
  suggestedName,
} from '../../../extension/src/intercept.js';

const item = (fields) => ({ id: 1, state: 'in_progress', incognito: false, ...fields });

describe('which downloads are offered', () => {
  const cases = [
    ['http', item({ url: 'http://example.test/a.zip' }), true, true],
    ['https', item({ url: 'https://example.test/a.zip' }), true, true],
    ['https with an upper-case scheme', item({ url: 'HTTPS://example.test/a.zip' }), true, true],
    ['http redirected to https', item({ url: 'http://example.test/a', finalUrl: 'https://cdn.example.test/a.zip' }), true, true],
    ['interception switched off', item({ url: 'https://example.test/a.zip' }), false, false],
    ['blob:', item({ url: 'blob:https://example.test/5b2f-11' }), true, false],
    ['data:', item({ url: 'data:text/plain,hello' }), true, false],
    ['file:', item({ url: 'file:///home/u/a.zip' }), true, false],
    ['ftp:', item({ url: 'ftp://example.test/a.zip' }), true, false],
    ['a relative address', item({ url: 'files/a.zip' }), true, false],
    ['no address', item({ url: undefined }), true, false],
    ['a private window', item({ url: 'https://example.test/a.zip', incognito: true }), true, false],
    ['already complete', item({ url: 'https://example.test/a.zip', state: 'complete' }), true, false],
    ['interrupted', item({ url: 'https://example.test/a.zip', state: 'interrupted' }), true, false],
    ['no item', null, true, false],
  ];
  for (const [name, download, enabled, expected] of cases) {
    test(name, () => assert.equal(isInterceptable(download, enabled), expected));
  }

  test('the final address after redirects is the one handed over', () => {
    assert.equal(downloadUrl(item({ url: 'http://example.test/a', finalUrl: 'https://cdn.example.test/a.zip' })), 'https://cdn.example.test/a.zip');
    assert.equal(downloadUrl(item({ url: 'http://example.test/a', finalUrl: '' })), 'http://example.test/a');
    assert.equal(downloadUrl(item({ url: 'http://example.test/a' })), 'http://example.test/a');
  });
});

describe('the interception switch', () => {
  const cases = [
    ['never set', {}, true],
    ['no storage answer', undefined, true],
    ['switched on', { interceptDownloads: true }, true],
    ['switched off', { interceptDownloads: false }, false],
  ];
  for (const [name, stored, expected] of cases) {
    test(name, () => assert.equal(isSwitchedOn(stored), expected));
  }
});

describe('the file name sent', () => {
  const cases = [
    ['a suggested bare name', 'report.pdf', 'https://h.test/x', 'report.pdf'],
    ['a full path on Linux', '/home/u/Downloads/report.pdf', 'https://h.test/x', 'report.pdf'],
    ['a full path on Windows', 'C:\\Users\\u\\Downloads\\report.pdf', 'https://h.test/x', 'report.pdf'],
    ['no suggestion: the last path segment, decoded', '', 'https://h.test/a/b/file%20name.zip?x=1#top', 'file name.zip'],
    ['no suggestion and a bad escape: the segment as it is', undefined, 'https://h.test/a/%E0%A4%A.bin', '%E0%A4%A.bin'],
    ['no suggestion and no path', '', 'https://h.test/', ''],
  ];
  for (const [name, filename, url, expected] of cases) {
    test(name, () => assert.equal(suggestedName(filename, url), expected));
  }
});

describe('the cookie header', () => {
  const cases = [
    ['no cookies', [], ''],
    ['no answer from the cookies API', undefined, ''],
    ['one cookie', [{ name: 'sid', value: 'a1', path: '/' }], 'sid=a1'],
    [
      'longer paths first, equal paths in the order given',
      [
        { name: 'site', value: '1', path: '/' },
        { name: 'deep', value: '2', path: '/files/big' },
        { name: 'mid', value: '3', path: '/files' },
        { name: 'site2', value: '4', path: '/' },
      ],
      'deep=2; mid=3; site=1; site2=4',
    ],
    ['a nameless cookie is its value alone', [{ name: '', value: 'bare', path: '/' }, { name: 'k', value: 'v', path: '/' }], 'bare; k=v'],
    ['values with = and spaces stay as they are', [{ name: 'q', value: 'a=b c', path: '/' }], 'q=a=b c'],
  ];
  for (const [name, records, expected] of cases) {
    test(name, () => assert.equal(cookieHeader(records), expected));
  }
});

describe('the request built', () => {
  const agent = 'Mozilla/5.0 (X11; Linux x86_64) Test/1.0';
  const cookies = [{ name: 'sid', value: 'a1', path: '/' }];
  const cases = [
    [
      'a download with a page behind it',
      { url: 'https://h.test/f/a.zip', filename: '/home/u/Downloads/a.zip', referrer: 'https://h.test/page' },
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', cookies: 'sid=a1', headers: { Referer: 'https://h.test/page', 'User-Agent': agent } },
    ],
    [
      'no referrer: no Referer header',
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', referrer: '' },
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', cookies: 'sid=a1', headers: { 'User-Agent': agent } },
    ],
    [
      'a referrer that is no web page is not sent',
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', referrer: 'chrome-extension://abc/popup.html' },
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', cookies: 'sid=a1', headers: { 'User-Agent': agent } },
    ],
    [
      'a browser download names its source and MIME type',
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', startedBy: 'browser', mimeType: 'application/zip' },
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', cookies: 'sid=a1', headers: { 'User-Agent': agent }, source: 'browser', mimeType: 'application/zip' },
    ],
    [
      'an unknown MIME type is left out',
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', startedBy: 'browser', mimeType: '' },
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', cookies: 'sid=a1', headers: { 'User-Agent': agent }, source: 'browser' },
    ],
    [
      'the link menu names its source',
      { url: 'https://h.test/f/a.zip', filename: '', startedBy: 'menu' },
      { url: 'https://h.test/f/a.zip', filename: 'a.zip', cookies: 'sid=a1', headers: { 'User-Agent': agent }, source: 'menu' },
    ],
    [
      'no name known: the key is left out',
      { url: 'https://h.test/', filename: '', referrer: undefined },
      { url: 'https://h.test/', cookies: 'sid=a1', headers: { 'User-Agent': agent } },
    ],
  ];
  for (const [name, source, expected] of cases) {
    test(name, () => assert.deepEqual(buildRequest(source, cookies, agent), expected));
  }
});

describe('reading an answer', () => {
  const cases = [
    ['accepted', 200, '{"success":true}', true],
    ['accepted with spacing', 200, '{ "success" : true }\n', true],
    ['success false', 200, '{"success":false}', false],
    ['success as text', 200, '{"success":"true"}', false],
    ['200 with a plain body', 200, 'OK', false],
    ['200 with no body', 200, '', false],
    ['200 with JSON null', 200, 'null', false],
    ['another success status', 201, '{"success":true}', false],
    ['bad request', 400, 'Invalid request', false],
    ['refused', 403, 'Forbidden', false],
    ['server error', 500, '{"success":true}', false],
  ];
  for (const [name, status, body, expected] of cases) {
    test(name, () => assert.equal(isAccepted(status, body), expected));
  }
});

describe('reading a decline', () => {
  const cases = [
    ['browser integration off', 200, '{"success":false,"reason":"browser-integration-off"}', 'browser-integration-off'],
    ['a web page', 200, '{"success":false,"reason":"web-page"}', 'web-page'],
    ['success false without a reason', 200, '{"success":false}', null],
    ['a reason that is no text', 200, '{"success":false,"reason":3}', null],
    ['accepted', 200, '{"success":true,"reason":"x"}', null],
    ['another status', 403, '{"success":false,"reason":"web-page"}', null],
    ['not JSON', 200, 'declined', null],
  ];
  for (const [name, status, body, expected] of cases) {
    test(name, () => assert.equal(declineReason(status, body), expected));
  }
});

// A loopback server answering each request with `answer(req, body, res)`, recording what it got.
async function withServer(answer, run) {
  const seen = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => {
      body += chunk;
    });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, contentType: req.headers['content-type'], body });
      answer(req, body, res);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    return await run(`http://127.0.0.1:${server.address().port}`, seen);
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
}

// An address where nothing listens: a port bound and released.
async function closedEndpoint() {
  return withServer(() => {}, async (endpoint) => endpoint);
}

// A server that answers gets all the time a busy machine may need; only a server that never
// answers is waited for briefly, since nothing can come in time there.
const ANSWERED_MS = 30000;
const NEVER_ANSWERED_MS = 300;
const never = Symbol('never answers');

describe('posting to the endpoint', () => {
  const request = { url: 'https://h.test/a.zip', filename: 'a.zip', cookies: 'sid=a1', headers: { 'User-Agent': 'T' } };
  const cases = [
    ['accepted', (res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"success":true}'), { taken: true, reason: 'accepted' }],
    ['declined', (res) => res.writeHead(200).end('{"success":false,"reason":"web-page"}'), { taken: false, reason: 'declined', declined: 'web-page' }],
    ['refused with 403', (res) => res.writeHead(403).end('Forbidden'), { taken: false, reason: 'status 403' }],
    ['server error', (res) => res.writeHead(500).end(), { taken: false, reason: 'status 500' }],
    ['200 from something else', (res) => res.writeHead(200).end('<html>'), { taken: false, reason: 'status 200' }],
    ['no answer in time', never, { taken: false, reason: 'timeout' }],
    ['connection dropped', (res) => res.socket.destroy(), { taken: false, reason: 'unreachable' }],
  ];
  for (const [name, respond, expected] of cases) {
    const timeoutMs = respond === never ? NEVER_ANSWERED_MS : ANSWERED_MS;
    test(name, () => withServer((req, body, res) => respond !== never && respond(res), async (endpoint, seen) => {
      assert.deepEqual(await postDownload(request, { endpoint, timeoutMs }), expected);
      assert.equal(seen.length, 1);
      assert.deepEqual(
        { method: seen[0].method, url: seen[0].url, contentType: seen[0].contentType, json: JSON.parse(seen[0].body) },
        { method: 'POST', url: '/download', contentType: 'application/json', json: request },
      );
    }));
  }

  test('nothing listening', async () => {
    assert.deepEqual(await postDownload(request, { endpoint: await closedEndpoint(), timeoutMs: ANSWERED_MS }), { taken: false, reason: 'unreachable' });
  });
});

describe('asking whether Kestrify runs', () => {
  const cases = [
    ['preflight answered', (res) => res.writeHead(200, { 'Content-Length': '0' }).end(), true],
    ['preflight unknown', (res) => res.writeHead(404).end('Not Found'), false],
    ['no answer in time', never, false],
  ];
  for (const [name, respond, expected] of cases) {
    const timeoutMs = respond === never ? NEVER_ANSWERED_MS : ANSWERED_MS;
    test(name, () => withServer((req, body, res) => respond !== never && respond(res), async (endpoint, seen) => {
      assert.equal(await isRunning({ endpoint, timeoutMs }), expected);
      assert.deepEqual(seen.map((r) => [r.method, r.url]), [['OPTIONS', '/download']]);
    }));
  }

  test('nothing listening', async () => {
    assert.equal(await isRunning({ endpoint: await closedEndpoint(), timeoutMs: ANSWERED_MS }), false);
  });
});
