// A stand-in for Kestrify's loopback endpoint in the browser tests: records what the extension
// posts and answers as the test sets `answer` ('accept', 'decline' with `declineReason`, 'refuse', 'other'
// or 'hang'), after `delayMs`.
import { createServer } from 'node:http';

export async function startStandInEndpoint() {
  const endpoint = { answer: 'accept', declineReason: 'browser-integration-off', delayMs: 0, posts: [], preflights: 0 };
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => {
      body += chunk;
    });
    req.on('end', () => {
      if (req.url !== '/download') {
        res.writeHead(404).end('Not Found');
        return;
      }
      if (req.method === 'OPTIONS') {
        endpoint.preflights++;
        res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Length': '0' }).end();
        return;
      }
      endpoint.posts.push({ origin: req.headers.origin ?? null, contentType: req.headers['content-type'], json: JSON.parse(body) });
      if (endpoint.answer === 'hang') return;
      setTimeout(() => {
        if (endpoint.answer === 'accept') res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"success":true}');
        else if (endpoint.answer === 'decline') {
          res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ success: false, reason: endpoint.declineReason }));
        } else if (endpoint.answer === 'other') res.writeHead(200, { 'Content-Type': 'text/plain' }).end('ok');
        else res.writeHead(500, { 'Content-Type': 'application/json' }).end('Internal error');
      }, endpoint.delayMs);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  endpoint.port = server.address().port;
  endpoint.listening = true;
  // Stops listening; the port stays unanswered for the "not running" cases.
  endpoint.stop = () => new Promise((resolve) => {
    endpoint.listening = false;
    server.closeAllConnections();
    server.close(resolve);
  });
  endpoint.start = () => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(endpoint.port, '127.0.0.1', () => {
      endpoint.listening = true;
      resolve();
    });
  });
  return endpoint;
}
