// The web view in headless Chromium against the real pieces: korvath-host
// run with the Tremlo driver, tremlo-sim on a pseudo-terminal, and
// korvath-host serve on the same database (world.js).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { world, sim, stop, until, startServe, setUp, tearDown, XSS_NAME } = require('./world');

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
  await setUp();
  world.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  if (world.browser) await world.browser.close();
  await tearDown();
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

test('at the farthest zoom the line still tells its panels apart by label', async () => {
  const page = await login('viewer', 'viewer pass');
  const texts = await page.evaluate(async () => {
    const drawn = [];
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      drawn.push(String(text));
      return fillText.call(this, text, ...rest);
    };
    const canvas = document.getElementById('site');
    // Zoomed out as far as the page goes: the panel is a fraction of a pixel.
    for (let i = 0; i < 60; i++) {
      canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, clientX: 300, clientY: 200, bubbles: true, cancelable: true }));
    }
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return drawn;
  });
  assert.ok(texts.includes('Panel 1'), `drawn: ${JSON.stringify(texts)}`);
  assert.ok(texts.includes('North fence'), `drawn: ${JSON.stringify(texts)}`);
  await page.context().close();
});

test('sensors not known yet show their own symbol where they are too close for a marker each', async () => {
  const page = await login('viewer', 'viewer pass');
  await page.waitForFunction(() => page.namesLoaded);
  const drawn = await page.evaluate(async () => {
    // Line 2's sensors as a state message would leave them: not known.
    const ids = [...page.objects.values()].filter((o) => o.type === TYPE.sensor && /^S2\./.test(o.name || '')).map((o) => o.id);
    if (!ids.length) return { ids: 0 };
    applyStates({ ids, states: ids.map(() => null), links: ids.map(() => 0), state_names: {} }, false);
    // The markers drawn on line 2's strip.
    const strip = page.layout[0].panels[0].strips.find((s) => s.line.number === 2);
    const categories = new Set();
    const original = window.drawMarker;
    window.drawMarker = (ctx, x, y, cat) => {
      if (y === strip.y + page.view.panY + 9) categories.add(cat);
      return original(ctx, x, y, cat);
    };
    // About a pixel a metre: the sensors 10 m apart are too close for a
    // marker each, their run wide enough for a symbol.
    const canvas = document.getElementById('site');
    const zoom = page.view.zoom;
    while (page.view.zoom > 1.2) {
      canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, clientX: 20, clientY: 200, bubbles: true, cancelable: true }));
    }
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    window.drawMarker = original;
    return { ids: ids.length, zoom, categories: [...categories] };
  });
  assert.ok(drawn.ids > 0, 'no sensors of line 2 by name');
  assert.ok(drawn.categories.includes('unknown'), JSON.stringify(drawn));
  assert.ok(!drawn.categories.includes('lost'), JSON.stringify(drawn));
  await page.context().close();
});
