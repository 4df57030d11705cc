// Decisions of the extension with no browser in them: which downloads go to Kestrify,
// the request posted for each, and what an answer means. The service worker and the tests share it.

import { ENDPOINT } from './endpoint.js';

export const ANSWER_TIMEOUT_MS = 3000;
export const SWITCH_KEY = 'interceptDownloads';
// Set while Kestrify declines the downloads the browser starts (its Browser Integration is off).
export const DECLINES_KEY = 'browserDownloadsDeclined';
export const BROWSER_INTEGRATION_OFF = 'browser-integration-off';

const HANDED_SCHEMES = new Set(['http:', 'https:']);

function parsedUrl(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// True for absolute http and https addresses; blob:, data:, file: and the rest stay with the browser.
export function isHandedScheme(text) {
  const url = typeof text === 'string' ? parsedUrl(text) : null;
  return url !== null && HANDED_SCHEMES.has(url.protocol);
}

// The address a download item is fetched from: its final address after redirects when known.
export function downloadUrl(item) {
  if (item.finalUrl && isHandedScheme(item.finalUrl)) return item.finalUrl;
  return item.url;
}

// The interception switch from extension storage; on unless switched off.
export function isSwitchedOn(stored) {
  return stored?.[SWITCH_KEY] !== false;
}

// Whether a download the browser has just started is offered to Kestrify.
export function isInterceptable(item, enabled) {
  if (!enabled || !item) return false;
  if (item.incognito) return false;
  if (item.state && item.state !== 'in_progress') return false;
  return isHandedScheme(item.url) && isHandedScheme(downloadUrl(item));
}

// The last part of a path written with either separator ("/home/a/x.zip" or "C:\\a\\x.zip").
function baseName(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1];
}

function nameFromUrl(text) {
  const url = parsedUrl(text);
  if (!url) return '';
  const last = baseName(url.pathname);
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

// The browser's suggested name when it has one, else the address's last path segment.
export function suggestedName(filename, url) {
  return baseName(filename) || nameFromUrl(url);
}

// The Cookie header the browser would send, from cookies API records for the address:
// longer paths first, records of equal path in the order given; a nameless cookie is its value alone.
export function cookieHeader(records) {
  return (records ?? [])
    .map((record, order) => ({ record, order }))
    .sort((a, b) => (b.record.path ?? '/').length - (a.record.path ?? '/').length || a.order - b.order)
    .map(({ record }) => (record.name ? `${record.name}=${record.value}` : record.value))
    .join('; ');
}

// The JSON body posted to the endpoint for `source` ({url, filename, referrer, startedBy, mimeType}):
// `startedBy` is 'browser' for a download the browser started, 'menu' for the link menu.
export function buildRequest(source, cookieRecords, userAgent) {
  const headers = {};
  if (isHandedScheme(source.referrer)) headers.Referer = source.referrer;
  if (userAgent) headers['User-Agent'] = userAgent;
  const request = { url: source.url, cookies: cookieHeader(cookieRecords), headers };
  const filename = suggestedName(source.filename, source.url);
  if (filename) request.filename = filename;
  if (source.startedBy) request.source = source.startedBy;
  if (typeof source.mimeType === 'string' && source.mimeType) request.mimeType = source.mimeType;
  return request;
}

// True when the answer says Kestrify took the download: status 200 and {"success":true}.
export function isAccepted(status, bodyText) {
  if (status !== 200) return false;
  try {
    return JSON.parse(bodyText)?.success === true;
  } catch {
    return false;
  }
}

// The reason Kestrify gave for leaving a download to the browser ({"success":false,"reason":"…"}), else null.
export function declineReason(status, bodyText) {
  if (status !== 200) return null;
  try {
    const answer = JSON.parse(bodyText);
    return answer?.success === false && typeof answer.reason === 'string' ? answer.reason : null;
  } catch {
    return null;
  }
}

// Whether the last download the browser started was declined because Kestrify takes none.
export function isDecliningBrowserDownloads(stored) {
  return stored?.[DECLINES_KEY] === true;
}

// Posts a request; resolves to {taken, reason, declined?} and never rejects. Any failure leaves the download to the browser.
export async function postDownload(request, { fetch = globalThis.fetch, endpoint = ENDPOINT, timeoutMs = ANSWER_TIMEOUT_MS } = {}) {
  try {
    const response = await fetch(`${endpoint}/download`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
      credentials: 'omit',
      cache: 'no-store',
      signal: AbortSignal.timeout(timeoutMs),
    });
    const body = await response.text();
    if (isAccepted(response.status, body)) return { taken: true, reason: 'accepted' };
    const declined = declineReason(response.status, body);
    if (declined !== null) return { taken: false, reason: 'declined', declined };
    return { taken: false, reason: `status ${response.status}` };
  } catch (error) {
    return { taken: false, reason: error?.name === 'TimeoutError' ? 'timeout' : 'unreachable' };
  }
}

// Whether Kestrify answers its endpoint's preflight.
export async function isRunning({ fetch = globalThis.fetch, endpoint = ENDPOINT, timeoutMs = ANSWER_TIMEOUT_MS } = {}) {
  try {
    const response = await fetch(`${endpoint}/download`, {
      method: 'OPTIONS',
      credentials: 'omit',
      cache: 'no-store',
      signal: AbortSignal.timeout(timeoutMs),
    });
    await response.arrayBuffer();
    return response.status === 200;
  } catch {
    return false;
  }
}
