// Test extension: posts one download to the endpoint named in target.json (written by the
// test), then tells the test's file server which status the endpoint answered.
async function postDownload() {
  const target = await (await fetch(chrome.runtime.getURL('target.json'))).json();
  let status = 'error';
  try {
    const response = await fetch(`${target.endpoint}/download`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        url: target.url,
        filename: 'from-browser.bin',
        cookies: 'sid=browser',
        headers: { 'X-Sent-By': 'extension' },
        // Large enough that the body arrives over several reads.
        padding: 'x'.repeat(60000),
      }),
    });
    status = String(response.status);
  } catch (error) {
    status = 'error';
  }
  await fetch(`${target.report}?extension=${status}`);
}

postDownload();
