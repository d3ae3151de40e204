// Shared pieces of the browser tests: a static server for dist/, one headless
// Chromium, a scripted stand-in for the shell's bridge and small PNG builders.
import { createServer } from 'node:http';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const root = fileURLToPath(new URL('../..', import.meta.url));
export const distDir = join(root, 'dist');
export const fixturesDir = join(root, 'tests/fixtures');
export const screenshotsDir = join(root, 'test-results/screenshots');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.woff2': 'font/woff2' };

// The shell's policy, with the loopback origin of this server in place of its IPC scheme.
export const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; " +
  "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'";

export function serveDist({ csp = false } = {}) {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('dist/ is missing: run npm run build first');
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(distDir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(distDir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', ...(csp ? { 'content-security-policy': CSP } : {}) });
    res.end(readFileSync(file));
  });
  return listen(server, 0);
}

/**
 * A development catalog server for the preview, on a free port: hand its "port" to `openPage`
 * (option catalogPort), which gives it to the page.
 */
export function serveCatalog(body, status = 200) {
  const server = createServer((req, res) => {
    res.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
    res.end(body);
  });
  return listen(server, 0);
}

/** A loopback port that nothing listens on (taken free and let go at once). */
export async function closedPort() {
  const { port, close } = await listen(createServer(), 0);
  await close();
  return port;
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port: actual } = server.address();
      resolve({ url: `http://127.0.0.1:${actual}/`, port: actual, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }) });
    });
  });
}

export async function launchBrowser() {
  return chromium.launch({
    // Playwright gives every launch a fresh profile folder of its own.
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-sync'],
  });
}

// Runs inside the page before its script: the bridge with scripted answers.
// A response is {value}, {error}, {defer: true} (settled later by the test) or
// {sequence: [response, ...]} whose last entry repeats.
function installMockBridge(config) {
  const listeners = {};
  const calls = [];
  const deferred = {};
  const responses = config.responses;
  const answer = (cmd, response) => {
    if (response === undefined) return Promise.reject(`no scripted answer for ${cmd}`);
    if (response.sequence) {
      const next = response.sequence.length > 1 ? response.sequence.shift() : response.sequence[0];
      return answer(cmd, next);
    }
    if (response.defer) {
      return new Promise((resolve, reject) => {
        (deferred[cmd] ??= []).push({ resolve, reject });
      });
    }
    if ('error' in response) return Promise.reject(response.error);
    return Promise.resolve(structuredClone(response.value));
  };
  window.__mock = {
    calls,
    responses,
    emit(event, payload) {
      for (const h of listeners[event] ?? []) h(payload);
    },
    settle(cmd, outcome) {
      const waiter = deferred[cmd]?.shift();
      if (!waiter) throw new Error(`nothing pending for ${cmd}`);
      if ('error' in outcome) waiter.reject(outcome.error);
      else waiter.resolve(outcome.value);
    },
    pending(cmd) {
      return deferred[cmd]?.length ?? 0;
    },
  };
  window.__HALVENROD__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      return answer(cmd, responses[cmd]);
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
      return () => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      };
    },
  };
}

export const PROFILE = { id: '0f5b7c8e-2d3a-4b1c-9e8f-7a6b5c4d3e2f', name: 'HalvPlayer' };

export function snapshot(over = {}) {
  return {
    version: '0.4.19', development: false, profile: PROFILE, accountError: null, dataDirectory: '/home/player/HALVENROD/data/stable',
    authHost: 'id.halvenrod.test', registrationUrl: 'https://id.halvenrod.test/web/registration', ramMb: 10240,
    automaticMemory: true, ignoreMemoryChecks: false, running: false, localClient: true, launcherUpdateSupported: false,
    preparedProfiles: ['halv-main'], offlineProfiles: ['halv-main'], lan: null, installedReleases: { 'halv-main': '0.1.0-alpha.73' },
    updateRecovery: null, ...over,
  };
}

export const SERVER = {
  id: 'halv-main', name: 'HALVENROD · Основной', description: 'Основной сервер сообщества.', tag: 'основной',
  address: 'play.halvenrod.test', manifestUrl: 'https://dl.halvenrod.test/packs/alpha-73.json', manifestSha256: 'a'.repeat(64),
  releaseId: 'alpha-73', playable: true, minecraft: '1.21.1', loaderVersion: '21.1.252',
};

export const MEMORY_OK = { totalMb: 16384, availableMb: 10240, recommendedMb: 8192, selectedMb: 8192, automatic: true,
  canLaunch: true, canAutoLaunch: true, warning: null };

export function defaultResponses(over = {}) {
  return {
    bootstrap: { value: snapshot() },
    acknowledge_launcher_update: { value: null },
    load_catalog: { value: { schema: 1, sequence: 7, expiresAt: 4102444800, servers: [SERVER], offline: false } },
    auth_capabilities: { value: { version: 1, passwordRegistration: true, discordEnabled: true, reserveEnabled: true } },
    service_status: { value: { game: true, account: true, downloads: true, checkedAt: Date.now() } },
    memory_status: { value: MEMORY_OK },
    launch_issue: { value: null },
    last_local_world: { value: null },
    get_skin: { value: { hasSkin: false, variant: null, previewDataUrl: null } },
    name_change_status: { value: { allowed: true } },
    check_launcher_update: { value: { version: '0.4.19', available: false, notes: '' } },
    open_client_folder: { value: null },
    ...over,
  };
}

/**
 * For one test file: serves dist/ and starts one browser before its tests, closes both after
 * them, and answers the function that opens a page there (the arguments of `openPage`).
 */
export function pageOpener(serveOptions = {}) {
  let browser;
  let site;
  before(async () => {
    site = await serveDist(serveOptions);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });
  return (responses, options) => openPage(browser, site.url, responses, options);
}

/**
 * A page with the scripted bridge; `responses` replace the defaults by command. Without the
 * bridge the page runs as the preview, which reads its catalog from port `catalogPort` (a
 * closed one unless given).
 */
export async function openPage(browser, baseUrl, responses = {}, { bridge = true, viewport = { width: 1080, height: 640 }, clock = false, catalogPort } = {}) {
  const context = await browser.newContext({ viewport, locale: 'ru-RU', timezoneId: 'UTC' });
  context.setDefaultTimeout(8000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  if (bridge) await page.addInitScript(installMockBridge, { responses: defaultResponses(responses) });
  // A fake clock from the start, so that the page's intervals run when the test says.
  if (clock) await page.clock.install();
  await page.goto(bridge ? baseUrl : `${baseUrl}?catalogPort=${catalogPort ?? await closedPort()}`);
  page.errors = errors;
  return page;
}

export const calls = (page, cmd) => page.evaluate((c) => window.__mock.calls.filter((x) => !c || x.cmd === c), cmd);
export const settle = (page, cmd, outcome) => page.evaluate(([c, o]) => window.__mock.settle(c, o), [cmd, outcome]);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);

export async function waitForCall(page, cmd, count = 1) {
  await page.waitForFunction(([c, n]) => window.__mock.calls.filter((x) => x.cmd === c).length >= n, [cmd, count]);
  return calls(page, cmd);
}

/**
 * Resolves once the page has handled what it was told so far and painted it: answers and
 * events settle in microtasks, the render follows, then a frame is drawn. A check that
 * something did NOT happen waits on this first.
 */
export const painted = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
}));

/** Resolves once the finite animations and transitions running now (a tab slide) have ended. */
export const animationsDone = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
  .map((a) => a.finished.catch(() => {}))).then(() => {}));

/** Resolves when the next scroll of any element ends; call it before what starts the scroll. */
export const nextScrollEnd = (page) => page.evaluate(() => new Promise((resolve) => {
  document.addEventListener('scrollend', () => resolve(), { capture: true, once: true });
}));

export async function screenshot(page, name) {
  mkdirSync(screenshotsDir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await painted(page);
  await animationsDone(page);
  await painted(page);
  await page.screenshot({ path: join(screenshotsDir, `${name}.png`) });
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, 'ascii'), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGBA PNG of the given size with a simple pattern, so that a drawing shows something. */
export function png(width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 4);
    for (let x = 0; x < width; x++) {
      const o = 1 + x * 4;
      row[o] = (x * 4) & 0xff;
      row[o + 1] = 120 + ((y * 3) & 0x7f);
      row[o + 2] = 200;
      row[o + 3] = 255;
    }
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const readFixture = (name) => readFileSync(join(fixturesDir, name), 'utf8');
