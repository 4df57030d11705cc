// The site of the end-to-end tests: a page that sets a session cookie and links to a
// large file served only with that cookie (HEAD and byte ranges supported) and to a web page
// served as an attachment, recording every request.
// `bytesPerSecond` paces file bodies so a download is still running when the extension answers.
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

export const FILE_NAME = 'big.bin';
export const FILE_PATH = `/files/${FILE_NAME}`;
export const WEB_PAGE_NAME = 'report.html';
export const WEB_PAGE = '<!doctype html>\n<title>Report</title>\n<p>A web page the browser saves.</p>\n';
const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>Files</title>
<a id="file" href="${FILE_PATH}">${FILE_NAME}</a>
<a id="blob" download="note.txt">note.txt</a>
<a id="webpage" href="/pages/${WEB_PAGE_NAME}">${WEB_PAGE_NAME}</a>
<script>
  document.getElementById('blob').href = URL.createObjectURL(new Blob(['made in the page\\n'], { type: 'text/plain' }));
</script>
`;

function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec(header ?? '');
  if (!match || (match[1] === '' && match[2] === '')) return null;
  if (match[1] === '') {
    const suffix = Math.min(Number(match[2]), size);
    return { start: size - suffix, end: size - 1 };
  }
  const start = Number(match[1]);
  const end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  return start <= end && start < size ? { start, end } : 'unsatisfiable';
}

const PACE_STEP = 256 * 1024;

// Writes `part` at about `bytesPerSecond`, stopping when the client goes away.
function sendPaced(res, part, bytesPerSecond) {
  let offset = 0;
  const next = () => {
    if (res.destroyed) return;
    const end = Math.min(offset + PACE_STEP, part.length);
    const last = end === part.length;
    const slice = part.subarray(offset, end);
    offset = end;
    if (last) res.end(slice);
    else {
      res.write(slice);
      setTimeout(next, (PACE_STEP / bytesPerSecond) * 1000);
    }
  };
  next();
}

export async function startFileServer({ size = 20 * 1024 * 1024, bytesPerSecond = 0 } = {}) {
  const body = randomBytes(size);
  const session = randomBytes(12).toString('hex');
  const cookie = `session=${session}`;
  const requests = [];

  const server = createServer((req, res) => {
    const record = {
      method: req.method,
      path: req.url,
      cookie: req.headers.cookie ?? '',
      userAgent: req.headers['user-agent'] ?? '',
      referer: req.headers.referer ?? '',
      range: req.headers.range ?? '',
      finished: false,
    };
    requests.push(record);
    if (req.url === '/page.html') {
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Set-Cookie': [`${cookie}; Path=/files; SameSite=Lax; HttpOnly`, 'theme=dark; Path=/'],
      });
      res.end(PAGE);
      return;
    }
    if (req.url === `/pages/${WEB_PAGE_NAME}`) {
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Disposition': `attachment; filename="${WEB_PAGE_NAME}"`,
      });
      res.end(WEB_PAGE);
      return;
    }
    if (req.url !== FILE_PATH) {
      res.writeHead(404).end();
      return;
    }
    const cookies = (req.headers.cookie ?? '').split(/;\s*/);
    if (!cookies.includes(cookie)) {
      res.writeHead(403, { 'Content-Type': 'text/plain' }).end('no session');
      return;
    }
    const range = req.headers.range ? parseRange(req.headers.range, size) : null;
    if (range === 'unsatisfiable') {
      res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
      return;
    }
    const { start, end } = range ?? { start: 0, end: size - 1 };
    const headers = {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': `attachment; filename="${FILE_NAME}"`,
      'Content-Length': String(end - start + 1),
      'Accept-Ranges': 'bytes',
    };
    if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    res.writeHead(range ? 206 : 200, headers);
    if (req.method === 'HEAD') {
      res.end();
      record.finished = true;
      return;
    }
    const part = body.subarray(start, end + 1);
    res.on('finish', () => {
      record.finished = true;
    });
    if (bytesPerSecond > 0) sendPaced(res, part, bytesPerSecond);
    else res.end(part);
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    pageUrl: `${origin}/page.html`,
    fileUrl: `${origin}${FILE_PATH}`,
    body,
    sha256: createHash('sha256').update(body).digest('hex'),
    cookie,
    requests,
    fileRequests: () => requests.filter((r) => r.path === FILE_PATH),
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
