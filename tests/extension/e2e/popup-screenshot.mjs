// Renders the toolbar popup to a PNG for the documentation:
//   node popup-screenshot.mjs OUT.png [running|stopped|declining]
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { findChromium, waitFor } from './browser.mjs';
import { BrowserSession, skipUnless } from './session.mjs';
import { startStandInEndpoint } from './standin-endpoint.mjs';

const [out, state = 'running'] = process.argv.slice(2);
if (!out) {
  console.error('usage: node popup-screenshot.mjs OUT.png [running|stopped|declining]');
  process.exit(2);
}
skipUnless(findChromium(), 'Chromium is not installed (Debian package chromium)');

const endpoint = await startStandInEndpoint();
const session = await BrowserSession.start({ endpointPort: endpoint.port });
try {
  if (state === 'stopped') await endpoint.stop();
  if (state === 'declining') await session.worker.evaluate('chrome.storage.local.set({ browserDownloadsDeclined: true })');
  const popup = await session.browser.openPage(`chrome-extension://${session.worker.extensionId}/popup/popup.html`, { width: 300, height: 400 });
  await waitFor('the status line', async () => (await popup.evaluate("document.getElementById('status').dataset.state")) !== 'checking');
  const height = await popup.evaluate('Math.ceil(document.body.getBoundingClientRect().height)');
  await popup.send('Emulation.setDeviceMetricsOverride', { width: 300, height, deviceScaleFactor: 2, mobile: false });
  const { data } = await popup.send('Page.captureScreenshot', { format: 'png', clip: { x: 0, y: 0, width: 300, height, scale: 1 } });
  writeFileSync(resolve(out), Buffer.from(data, 'base64'));
  console.log(resolve(out));
} finally {
  await session.close();
  if (endpoint.listening) await endpoint.stop();
}
