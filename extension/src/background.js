// The extension's background: offers each new browser download to Kestrify, adds the
// "Download with Kestrify" link menu, and shows the interception switch on the toolbar badge.
import {
  BROWSER_INTEGRATION_OFF, buildRequest, DECLINES_KEY, downloadUrl, isHandedScheme, isInterceptable, isSwitchedOn,
  postDownload, SWITCH_KEY,
} from './intercept.js';

const api = globalThis.browser ?? globalThis.chrome;
const MENU_ID = 'kestrify-download-link';

// Links the menu handed back to the browser because Kestrify did not take them; not offered again.
const returnedToBrowser = new Set();

async function switchedOn() {
  return isSwitchedOn(await api.storage.local.get(SWITCH_KEY));
}

async function cookieRecords(url, storeId) {
  try {
    return await api.cookies.getAll(storeId ? { url, storeId } : { url });
  } catch {
    return [];
  }
}

async function offer(source, storeId) {
  const cookies = await cookieRecords(source.url, storeId);
  return postDownload(buildRequest(source, cookies, navigator.userAgent));
}

async function removeFromBrowser(id) {
  try {
    await api.downloads.cancel(id);
  } catch {
    // Already finished or gone; erasing still clears it from the list.
  }
  try {
    await api.downloads.erase({ id });
  } catch {
    // Nothing left to erase.
  }
}

// Keeps for the popup whether Kestrify currently declines the downloads the browser starts.
async function rememberDeclines(taken, declined) {
  const declining = declined === BROWSER_INTEGRATION_OFF;
  if (!taken && !declining) return;
  try {
    await api.storage.local.set({ [DECLINES_KEY]: declining });
  } catch {
    // Only the popup's hint depends on it.
  }
}

// Offers one download item; true when Kestrify took it and the browser's copy is gone.
async function handleDownload(item) {
  const url = downloadUrl(item);
  if (returnedToBrowser.delete(item.url) || returnedToBrowser.delete(url)) return false;
  if (!isInterceptable(item, await switchedOn())) return false;
  const source = { url, filename: item.filename, referrer: item.referrer, startedBy: 'browser', mimeType: item.mime };
  const { taken, declined } = await offer(source, item.cookieStoreId);
  if (taken) await removeFromBrowser(item.id);
  await rememberDeclines(taken, declined);
  return taken;
}

if (api.downloads.onDeterminingFilename) {
  // Chromium holds the download before it is named until suggest() is called, so a
  // download Kestrify takes never lands in the browser's folder.
  api.downloads.onDeterminingFilename.addListener((item, suggest) => {
    handleDownload(item)
      .catch(() => false)
      .then((taken) => {
        if (!taken) suggest();
      });
    return true;
  });
} else {
  api.downloads.onCreated.addListener((item) => handleDownload(item).catch(() => false));
}

// The cookie store a tab uses: Firefox names it on the tab; Chromium's private windows
// have a store of their own, found by tab. Undefined means the default store.
async function cookieStoreOf(tab) {
  if (tab?.cookieStoreId) return tab.cookieStoreId;
  if (!tab?.incognito) return undefined;
  try {
    return (await api.cookies.getAllCookieStores()).find((store) => store.tabIds.includes(tab.id))?.id;
  } catch {
    return undefined;
  }
}

// The link menu: Kestrify first, with the cookies of the tab's own store; the browser when
// Kestrify does not take it, or for a private tab whose store cannot be found.
async function downloadLink(info, tab) {
  const url = info.linkUrl;
  const storeId = await cookieStoreOf(tab);
  if (isHandedScheme(url) && (storeId || !tab?.incognito)) {
    const source = { url, filename: '', referrer: info.frameUrl ?? info.pageUrl ?? tab?.url, startedBy: 'menu' };
    const { taken } = await offer(source, storeId);
    if (taken) return;
    returnedToBrowser.add(url);
  }
  try {
    await api.downloads.download({ url });
  } catch {
    returnedToBrowser.delete(url);
  }
}

async function createMenu() {
  await api.contextMenus.removeAll();
  api.contextMenus.create({ id: MENU_ID, title: 'Download with Kestrify', contexts: ['link'] });
}

api.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId === MENU_ID) return downloadLink(info, tab).catch(() => {});
  return undefined;
});

async function showSwitch() {
  const on = await switchedOn();
  await api.action.setBadgeText({ text: on ? '' : 'off' });
  await api.action.setBadgeBackgroundColor({ color: '#6b7280' });
}

function setUp() {
  createMenu().catch(() => {});
  showSwitch().catch(() => {});
}

api.runtime.onInstalled.addListener(setUp);
api.runtime.onStartup.addListener(setUp);
api.storage.onChanged.addListener((changes, area) => {
  if (area === 'local' && SWITCH_KEY in changes) showSwitch().catch(() => {});
});
