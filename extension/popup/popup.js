// Drives the popup: keeps the switch in extension storage and asks whether Kestrify answers.
import { DECLINES_KEY, isDecliningBrowserDownloads, isRunning, isSwitchedOn, SWITCH_KEY } from '../src/intercept.js';

const api = globalThis.browser ?? globalThis.chrome;
const toggle = document.getElementById('enabled');
const status = document.getElementById('status');
const statusText = document.getElementById('status-text');
const hint = document.getElementById('hint');

function showHint() {
  hint.textContent = toggle.checked ? '' : 'The browser keeps all downloads while this is off.';
}

async function showSwitch() {
  toggle.checked = isSwitchedOn(await api.storage.local.get(SWITCH_KEY));
  showHint();
}

async function showStatus() {
  const running = await isRunning();
  status.dataset.state = running ? 'running' : 'stopped';
  statusText.textContent = running ? 'Kestrify is running' : 'Kestrify is not running';
  if (!running && toggle.checked) hint.textContent = 'Downloads stay in the browser until Kestrify is started.';
  if (running && toggle.checked && isDecliningBrowserDownloads(await api.storage.local.get(DECLINES_KEY))) {
    hint.textContent = 'Kestrify is not taking browser downloads; the browser keeps them.';
  }
}

toggle.addEventListener('change', async () => {
  showHint();
  await api.storage.local.set({ [SWITCH_KEY]: toggle.checked });
  await showStatus();
});

showSwitch().then(showStatus);
