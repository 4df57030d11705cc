// The build step: one manifest source gives a Chromium and a Firefox package that hold every
// file their manifests name, the port override, and the guard against writing over the sources.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build, FIREFOX_ID, manifestFor } from '../../../extension/build.mjs';

const SOURCE = join(dirname(fileURLToPath(import.meta.url)), '../../../extension');
const base = JSON.parse(readFileSync(join(SOURCE, 'manifest.json'), 'utf8'));
const scratch = mkdtempSync(join(tmpdir(), 'kestrify-extension-build-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Every file a manifest points at: background, popup, icons.
function referencedFiles(manifest) {
  return [
    manifest.background.service_worker,
    ...(manifest.background.scripts ?? []),
    manifest.action.default_popup,
    ...Object.values(manifest.action.default_icon),
    ...Object.values(manifest.icons),
  ].filter(Boolean);
}

describe('packages for each browser', () => {
  for (const browser of ['chromium', 'firefox']) {
    test(`${browser}: every file the manifest names is in the package`, () => {
      const out = build({ browser, out: join(scratch, browser) });
      const manifest = JSON.parse(readFileSync(join(out, 'manifest.json'), 'utf8'));
      for (const file of referencedFiles(manifest)) assert.ok(existsSync(join(out, file)), `${browser} package lacks ${file}`);
      assert.ok(existsSync(join(out, 'src', 'intercept.js')));
      assert.ok(!existsSync(join(out, 'icons', 'icon.svg')), 'the icon source is not shipped');
    });
  }

  test('chromium keeps the manifest as written', () => {
    assert.deepEqual(manifestFor('chromium', base), base);
  });

  test('firefox runs the same background as a module script and carries its add-on id', () => {
    const firefox = manifestFor('firefox', base);
    assert.deepEqual(firefox.background, { scripts: [base.background.service_worker], type: 'module' });
    assert.equal(firefox.browser_specific_settings.gecko.id, FIREFOX_ID);
    const { background, browser_specific_settings: _, ...rest } = firefox;
    const { background: __, ...baseRest } = base;
    assert.deepEqual(rest, baseRest);
    assert.ok(base.background.service_worker, 'the source manifest is left as it was');
  });

  test('an unknown browser is refused', () => {
    assert.throws(() => manifestFor('netscape', base), /unknown browser/);
  });
});

describe('the endpoint port', () => {
  test('a package built with --port talks to that port', async () => {
    const out = build({ browser: 'chromium', port: 40123, out: join(scratch, 'port') });
    const { ENDPOINT } = await import(join(out, 'src', 'endpoint.js'));
    assert.equal(ENDPOINT, 'http://127.0.0.1:40123');
  });

  test('without --port the package keeps the default 8765', async () => {
    const out = build({ browser: 'firefox', out: join(scratch, 'default-port') });
    const { ENDPOINT } = await import(join(out, 'src', 'endpoint.js'));
    assert.equal(ENDPOINT, 'http://127.0.0.1:8765');
  });
});

describe('where a package may be written', () => {
  test('an earlier build is replaced', () => {
    const out = join(scratch, 'again');
    build({ browser: 'chromium', out });
    writeFileSync(join(out, 'stale.txt'), 'old');
    build({ browser: 'chromium', out });
    assert.ok(!existsSync(join(out, 'stale.txt')));
  });

  const refused = [
    ['the sources themselves', () => SOURCE, /sources/],
    ['a folder holding the sources', () => dirname(SOURCE), /sources/],
    ['a folder with other files', () => {
      const dir = join(scratch, 'other');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'notes.txt'), 'keep me');
      return dir;
    }, /not an extension build/],
  ];
  for (const [name, where, message] of refused) {
    test(`refuses ${name}`, () => {
      const out = where();
      assert.throws(() => build({ browser: 'chromium', out }), message);
      assert.ok(existsSync(out));
    });
  }
});
