// The README's pictures of the web view: the login, a quiet site, an alarm
// and the journal with an object's details, at 1280x800 and at a tablet's
// 800x1280. Usage: node screenshots.js OUTPUT_DIR
'use strict';

const path = require('node:path');
const { chromium } = require('playwright-core');
const { world, sim, until, setUp, tearDown } = require('./world');

async function shoot(browser, out, size, suffix) {
  const context = await browser.newContext({ locale: 'en-US', viewport: size });
  const page = await context.newPage();
  const file = (name) => path.join(out, `web-${name}${suffix}.png`);
  await page.goto(world.base + '/login.html');
  await page.waitForFunction(() => document.getElementById('submit').textContent.length > 0);
  await page.screenshot({ path: file('login') });
  await page.fill('#user', 'op');
  await page.fill('#password', 'op pass');
  await page.click('#submit');
  await page.waitForURL(world.base + '/');
  await page.waitForFunction(() => document.querySelectorAll('#journal li').length > 0);
  await page.waitForTimeout(300);
  await page.screenshot({ path: file('site') });

  await sim('set-sensor 2 1 5 alarm');
  await page.waitForFunction(() => document.querySelectorAll('#alarms li').length >= 2);
  await page.waitForTimeout(300);
  await page.screenshot({ path: file('alarm') });

  await page.fill('#search', 'Zone 2.1');
  await page.press('#search', 'Enter');
  await page.waitForFunction(() => document.getElementById('details-name').textContent === 'Zone 2.1');
  await page.waitForTimeout(300);
  await page.screenshot({ path: file('journal') });
  await sim('set-sensor 2 1 5 quiet');
  await until('the alarm to end', () => page.evaluate(() => document.querySelectorAll('#alarms li').length === 0));
  await context.close();
}

(async () => {
  const out = path.resolve(process.argv[2] || 'docs');
  let browser;
  try {
    await setUp({ panels: 4, sensors: 12 });
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    await shoot(browser, out, { width: 1280, height: 800 }, '');
    await shoot(browser, out, { width: 800, height: 1280 }, '-tablet');
  } finally {
    if (browser) await browser.close();
    await tearDown();
  }
})().catch((e) => { console.error('screenshot-web: ' + e.message); process.exitCode = 1; });
