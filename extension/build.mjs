#!/usr/bin/env node
// Writes a loadable copy of the extension for one browser:
//   node build.mjs --browser chromium|firefox [--port N] OUTDIR
// Chromium keeps manifest.json as it is; Firefox gets background scripts and its add-on id.
// --port points the copy at another endpoint port (tests run Kestrify on a free port).
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = dirname(fileURLToPath(import.meta.url));
const SHIPPED = ['src', 'popup', 'icons'];
export const FIREFOX_ID = 'browser-extension@kestrify';

// The manifest for `browser`, derived from the Chromium one.
export function manifestFor(browser, base) {
  const manifest = structuredClone(base);
  if (browser === 'chromium') return manifest;
  if (browser !== 'firefox') throw new Error(`unknown browser: ${browser}`);
  manifest.background = { scripts: [base.background.service_worker], type: 'module' };
  manifest.browser_specific_settings = {
    gecko: { id: FIREFOX_ID, strict_min_version: '115.0', data_collection_permissions: { required: ['none'] } },
  };
  return manifest;
}

export function endpointModule(port) {
  return `// Where Kestrify listens for downloads; written by the build step for port ${port}.\n` +
    `export const ENDPOINT = 'http://127.0.0.1:${port}';\n`;
}

// Only an empty folder or an earlier build outside the sources is replaced.
function clearOutput(out) {
  const fromOut = relative(out, SOURCE);
  if (fromOut === '' || !fromOut.startsWith('..')) throw new Error(`refusing to write over the sources: ${out}`);
  if (existsSync(out) && readdirSync(out).length > 0 && !existsSync(join(out, 'manifest.json'))) {
    throw new Error(`refusing to replace a folder that is not an extension build: ${out}`);
  }
  rmSync(out, { recursive: true, force: true });
}

export function build({ browser, port, out }) {
  const base = JSON.parse(readFileSync(join(SOURCE, 'manifest.json'), 'utf8'));
  const manifest = manifestFor(browser, base);
  clearOutput(out);
  mkdirSync(out, { recursive: true });
  for (const dir of SHIPPED) {
    cpSync(join(SOURCE, dir), join(out, dir), { recursive: true, filter: (path) => !path.endsWith('.svg') });
  }
  writeFileSync(join(out, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');
  if (port !== undefined) writeFileSync(join(out, 'src', 'endpoint.js'), endpointModule(port));
  return out;
}

function parseArgs(argv) {
  const options = { browser: 'chromium' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--browser') options.browser = argv[++i];
    else if (arg === '--port') {
      const port = Number(argv[++i]);
      if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error(`bad port: ${argv[i]}`);
      options.port = port;
    } else if (!options.out) options.out = resolve(arg);
    else throw new Error(`unexpected argument: ${arg}`);
  }
  if (!options.out) throw new Error('usage: node build.mjs --browser chromium|firefox [--port N] OUTDIR');
  return options;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    console.log(build(parseArgs(process.argv.slice(2))));
  } catch (error) {
    console.error(error.message);
    process.exit(2);
  }
}
