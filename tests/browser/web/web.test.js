// The web view in headless Chromium against the real pieces: korvath-host
// run with the Tremlo driver, tremlo-sim on a pseudo-terminal, and
// korvath-host serve on the same database.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const bin = process.env.KORVATH_BIN || path.resolve(__dirname, '../../../build/dev/bin');
const webRoot = process.env.KORVATH_WEB_ROOT || path.resolve(__dirname, '../../../web/site');
const XSS_NAME = '<script>window.__xss = 1</script><img src=x onerror="window.__xss=1">';

const world = { children: [] };

function hostArgs(...args) { return ['--db', world.db, ...args]; }

function host(args, input) {
  return execFileSync(path.join(bin, 'korvath-host'), hostArgs(...args), {
    env: world.env, input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'],
  });
}

function start(program, args) {
  const child = spawn(path.join(bin, program), args, { env: world.env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  world.children.push(child);
  return child;
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

async function until(what, check, timeoutMs = 10000, stepMs = 25) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// One command to the simulator's control socket; resolves with its answer.
function sim(command) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(world.simSocket);
    let answer = '';
    socket.on('data', (d) => {
      answer += d;
      if (/^(ok|error)/m.test(answer)) { socket.end(); resolve(answer); }
    });
    socket.on('error', reject);
    socket.write(command + '\n');
  });
}

async function startServe(port) {
  const serve = start('korvath-host', hostArgs('serve', '--listen', '127.0.0.1:' + port, '--web-root', webRoot));
  const match = await until('serve to listen', () => /http:\/\/127\.0\.0\.1:(\d+)\//.exec(serve.output));
  world.serve = serve;
  world.port = Number(match[1]);
  world.base = 'http://127.0.0.1:' + world.port;
}

async function login(user, password) {
  const context = await world.browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('dialog', () => { throw new Error('a dialog opened: script ran'); });
  await page.goto(world.base + '/');
  await page.waitForURL('**/login.html');
  await page.fill('#user', user);
  await page.fill('#password', password);
  await page.click('#submit');
  await page.waitForURL(world.base + '/');
  await page.waitForFunction(() => document.getElementById('user').textContent.length > 0);
  return page;
}

async function searchAndSelect(page, name) {
  await page.fill('#search', name);
  await page.press('#search', 'Enter');
  await page.waitForFunction((n) => document.getElementById('details-name').textContent === n, name);
}

before(async () => {
  world.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvath-web-'));
  world.db = path.join(world.dir, 'korvath.db');
  world.tty = path.join(world.dir, 'ttyTremlo');
  world.simSocket = path.join(world.dir, 'sim.sock');
  world.env = { ...process.env, KORVATH_HOME: path.join(world.dir, 'home'), KORVATH_REGISTRY_DIR: path.join(world.dir, 'registry') };
  fs.mkdirSync(world.env.KORVATH_HOME);
  fs.mkdirSync(world.env.KORVATH_REGISTRY_DIR);
  host(['init']);
  for (const library of ['libtremlodrv.so', 'libkcomm.so', 'libkdebug.so']) host(['register', path.join(bin, library)]);
  const sensors = (line) => [0, 1, 2, 3, 4].map((s) => ({ number: s, name: `S${line}.${s}`, distance: 10 }));
  const members = (line) => [0, 1, 2, 3, 4].map((s) => ({ line, sensor: s }));
  const config = {
    drivers: [{
      name: 'Fence',
      ports: [{ number: 1, device: world.tty, BaudRate: 5, DataBits: 4, ParityBits: 4, StopBits: 0, ReadInterval: 50, ReadTotalMultiplier: 0, ReadTotalConstant: 200 }],
      panels: [{
        number: 1, name: 'Panel 1',
        lines: [{ number: 1, sensors: sensors(1) }, { number: 2, sensors: sensors(2) }],
        zones: [{ number: 1, name: 'Gate', armed: true, members: members(1) },
                { number: 2, name: XSS_NAME, armed: false, members: members(2) }],
      }],
    }],
  };
  fs.writeFileSync(path.join(world.dir, 'config.json'), JSON.stringify(config));
  host(['import', path.join(world.dir, 'config.json')]);
  host(['user', 'add', 'viewer', '--role', 'viewer'], 'viewer pass\n');
  host(['user', 'add', 'op', '--role', 'operator'], 'op pass\n');
  fs.writeFileSync(path.join(world.dir, 'panels.json'), JSON.stringify({
    panels: [{ address: 1, status: 32, line1: { '0-4': 'armed' } }],
  }));
  start('tremlo-sim', ['--config', path.join(world.dir, 'panels.json'), '--link', world.tty,
    '--baud', '0', '--control', world.simSocket, '--no-stdin']);
  await until('the simulator', () => fs.existsSync(world.simSocket) && fs.existsSync(world.tty));
  world.host = start('korvath-host', hostArgs('run'));
  // The host is up when the panel's sensors have states.
  await until('the first states', () => /"state":34/.test(host(['states', '--json'])), 15000, 200);
  await startServe(0);
  world.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  if (world.browser) await world.browser.close();
  for (const child of world.children.reverse()) await stop(child);
  if (world.dir) fs.rmSync(world.dir, { recursive: true, force: true });
});

test('a wrong password is refused and the right one opens the site', async () => {
  const context = await world.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  await page.goto(world.base + '/login.html');
  await page.fill('#user', 'op');
  await page.fill('#password', 'wrong');
  await page.click('#submit');
  await page.waitForFunction(() => document.getElementById('message').textContent.length > 0);
  assert.match(await page.textContent('#message'), /Wrong user name or password/);
  await page.fill('#password', 'op pass');
  await page.click('#submit');
  await page.waitForURL(world.base + '/');
  await page.waitForFunction(() => document.getElementById('user').textContent.includes('op'));
  await context.close();
});

test('a viewer has no arm button and the API refuses a viewer and a missing CSRF token', async () => {
  const page = await login('viewer', 'viewer pass');
  await searchAndSelect(page, 'S2.1');
  assert.equal(await page.isHidden('#commands'), true);
  const statuses = await page.evaluate(async () => {
    const session = await (await fetch('/api/session')).json();
    const post = (headers) => fetch('/api/command', {
      method: 'POST', headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify({ command: 'arm', object_id: 1 }),
    }).then((r) => r.status);
    return [await post({ 'X-CSRF-Token': session.csrf }), await post({})];
  });
  assert.deepEqual(statuses, [403, 403]);
  await page.context().close();
});

test('an alarm in the simulator reaches the page within 1 s of the journal, at its place', async () => {
  const page = await login('op', 'op pass');
  const session = await page.evaluate(() => fetch('/api/session').then((r) => r.json()));
  const before = await page.evaluate(() => fetch('/api/events?limit=1').then((r) => r.json()));
  const lastId = before.length ? before[0].id : 0;
  await sim('set-sensor 1 1 2 alarm');
  // When the row lands in the journal, as the API reads it (polled apart
  // from the page)...
  const journalled = until('the alarm in the journal', async () => {
    const rows = await page.evaluate((id) => fetch('/api/events?kind=7&limit=5').then((r) => r.json()).then((rs) => rs.filter((r) => r.id > id)), lastId);
    return rows.length ? Date.now() : null;
  }, 10000, 20);
  // ...and when the page shows it.
  const shown = page.waitForFunction(() => [...document.querySelectorAll('#alarms li')].some((li) => li.textContent.includes('Gate')), null, { timeout: 10000 }).then(() => Date.now());
  const [journalTime, shownTime] = await Promise.all([journalled, shown]);
  assert.ok(shownTime - journalTime <= 1000, `shown ${shownTime - journalTime} ms after the journal`);
  // The zone's alarm is marked at its distance: sensor 2 is 30 m into the zone.
  await page.waitForFunction(() => [...document.querySelectorAll('#alarms li')].some((li) => /Gate — 30 m/.test(li.textContent)));
  assert.ok(session.role === 'operator');
  await sim('set-sensor 1 1 2 quiet');
  await page.waitForFunction(() => ![...document.querySelectorAll('#alarms li')].some((li) => li.textContent.includes('Gate')));
  await page.context().close();
});

test('arm from the page reaches the panel and the outcome shows', async () => {
  const page = await login('op', 'op pass');
  await searchAndSelect(page, 'S2.1');
  assert.equal(await page.isVisible('#arm'), true);
  await page.click('#arm');
  assert.match(await page.textContent('#confirm-text'), /Arm “S2.1”/);
  await page.click('#confirm-yes');
  await page.waitForFunction(() => document.getElementById('outcome').dataset.outcome, null, { timeout: 15000 });
  assert.equal(await page.getAttribute('#outcome', 'data-outcome'), 'acknowledged');
  // The panel has the sensor armed (code 8) ...
  await until('the panel to arm the sensor', async () => /line 2:[^\n]* 1=0x08\b/.test(await sim('show 1')), 5000, 100);
  // ... and the journal names the user who gave the command.
  const rows = await page.evaluate(() => fetch('/api/events?kind=1000&limit=1').then((r) => r.json()));
  assert.equal(rows[0].value, 'arm by op');
  await page.context().close();
});

test('the page says when the server is gone and recovers when it is back', async () => {
  const page = await login('op', 'op pass');
  await stop(world.serve);
  await page.waitForSelector('#lost', { state: 'visible', timeout: 10000 });
  await startServe(world.port);
  await page.waitForSelector('#lost', { state: 'hidden', timeout: 10000 });
  // Live again: a new row reaches the journal on the page.
  await sim('set-sensor 1 1 3 fault');
  await page.waitForFunction(() => [...document.querySelectorAll('#journal li')].some((li) => li.textContent.includes('S1.3') && li.textContent.includes('Fault')), null, { timeout: 10000 });
  await sim('set-sensor 1 1 3 quiet');
  await page.context().close();
});

test('a name with markup shows as text and runs nothing', async () => {
  const page = await login('op', 'op pass');
  await searchAndSelect(page, XSS_NAME);
  assert.equal(await page.textContent('#details-name'), XSS_NAME);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.locator('#details img').count(), 0);
  await page.context().close();
});
