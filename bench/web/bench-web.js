// The web view at scale, in the system's headless Chromium: a site of full
// lines (255 panels x 2 lines x 100 sensors, 4 zones of 50 a panel) made
// with `korvath-host import`, `korvath-host serve` on it, and a storm of
// journal rows written by bench_web_storm from another process.
//
//   node bench/web/bench-web.js [--lines N] [--rate N] [--seconds N] [--browser 0|1] [BUILD_DIR]
//
// BUILD_DIR (default build/dev) holds bin/korvath-host and bin/bench_web_storm;
// a release build (bench/run-all.sh makes build/release-bench) gives the
// figures of bench/README.md.
//
// Figures: /api/site time and size, the page's first draw of the site, frame
// times and long tasks during the storm, the time from a row's write to the
// frame that shows it, and the time a pan waits for its frame; with
// --browser 0, the server's side alone (the site and the stream to a plain
// client, on a machine not shared with Chromium). Figures are
// printed, never asserted.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../..');
const { chromium } = require(path.join(root, 'tests/browser/web/node_modules/playwright-core'));

function parseArgs(argv) {
  const options = { lines: 1, rate: 20000, seconds: 10, browser: 1, build: path.join(root, 'build/dev') };
  const limits = { lines: [1, 16], rate: [100, 200000], seconds: [1, 600], browser: [0, 1] };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i].replace(/^--/, '');
    if (argv[i].startsWith('--')) {
      const value = Number(argv[++i]);
      if (!(name in limits) || !Number.isInteger(value) || value < limits[name][0] || value > limits[name][1]) {
        console.error(`bench-web: bad option ${argv[i - 1]} ${argv[i] ?? ''}`);
        console.error('usage: bench-web.js [--lines 1..16] [--rate 100..200000] [--seconds 1..600] [--browser 0|1] [BUILD_DIR]');
        process.exit(2);
      }
      options[name] = value;
    } else {
      options.build = path.resolve(argv[i]);
    }
  }
  return options;
}

const options = parseArgs(process.argv.slice(2));
const bin = path.join(options.build, 'bin');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvath-bench-web-'));
const db = path.join(dir, 'korvath.db');
const env = { ...process.env, KORVATH_HOME: path.join(dir, 'home'), KORVATH_REGISTRY_DIR: path.join(dir, 'registry') };
fs.mkdirSync(env.KORVATH_HOME);
fs.mkdirSync(env.KORVATH_REGISTRY_DIR);

function host(args, input) {
  return execFileSync(path.join(bin, 'korvath-host'), ['--db', db, ...args], { env, input, encoding: 'utf8' });
}

function fullLine(index) {
  const pad = (n) => String(n).padStart(3, '0');
  const panels = [];
  for (let p = 0; p < 255; ++p) {
    const lines = [1, 2].map((line) => ({
      number: line,
      sensors: [...Array(100).keys()].map((s) => ({ number: s, name: `S${index}.${pad(p)}.${line}.${pad(s)}`, distance: 5 })),
    }));
    const zones = [1, 2, 3, 4].map((z) => ({
      number: z, name: `Z${index}.${pad(p)}.${z}`,
      members: [...Array(50).keys()].map((k) => ({ line: z <= 2 ? 1 : 2, sensor: (z % 2 ? 0 : 50) + k })),
    }));
    panels.push({ number: p, name: `Panel ${index}.${pad(p)}`, lines, zones });
  }
  const perimeters = [...Array(8).keys()].map((k) => ({
    number: k + 1, name: `Perimeter ${index}.${k + 1}`,
    sensors: [...Array(32).keys()].map((p) => ({ panel: k * 32 + p, line: 1, sensor: 0 })).filter((m) => m.panel < 255),
  }));
  return { name: `Line ${index}`, panels, perimeters };
}

// A CPU profile's functions by their own time, the largest first.
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url ? path.basename(f.url) + ':' + (f.lineNumber + 1) : ''}`;
    self.set(key, (self.get(key) || 0) + (profile.timeDeltas[i] || 0) / 1000);
  });
  const total = [...self.values()].reduce((a, x) => a + x, 0);
  console.log(`profile: ${ms(total)} sampled; own time by function:`);
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${ms(t).padStart(9)}  ${key}`);
}

const median = (xs) => percentile(xs, 50);
// A process's CPU time so far, in seconds (user and system, from /proc).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks
}
// A thread's time on a CPU and waiting for one so far, in seconds (from
// /proc/PID/schedstat: serve's main thread, which serves the streams).
function schedSeconds(pid) {
  const [running, waiting] = fs.readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ').map(Number);
  return { running: running / 1e9, waiting: waiting / 1e9 };
}
function percentile(xs, p) {
  if (!xs.length) return NaN;
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const ms = (x) => (Number.isFinite(x) ? x.toFixed(0) + ' ms' : 'n/a');
function figure(what, value, limit) { console.log(`figure: ${what}: ${value}  limit: ${limit}`); }

// What the page records for the bench, before its own scripts run: every
// frame's time, long tasks, and for each journal row added the time from
// the row's write (its value) to the frame after it was added.
function recorder() {
  window.__bench = { frames: [], longTasks: [], latencies: [], recording: false };
  const b = window.__bench;
  let last = performance.now();
  const tick = (now) => {
    if (b.recording) b.frames.push(now - last);
    last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (b.recording) b.longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
  document.addEventListener('DOMContentLoaded', () => {
    const journal = document.getElementById('journal');
    if (!journal) return;
    new MutationObserver((mutations) => {
      if (!b.recording) return;
      const written = [];
      for (const m of mutations) {
        for (const node of m.addedNodes) {
          const what = node.querySelector && node.querySelector('.what');
          const match = what && /· (\d{13})$/.exec(what.textContent);
          if (match) written.push(Number(match[1]));
        }
      }
      if (written.length) requestAnimationFrame(() => { const now = Date.now(); for (const w of written) b.latencies.push(now - w); });
    }).observe(journal, { childList: true });
  });
}

async function main() {
  const children = [];
  try {
    host(['init']);
    const config = { drivers: [...Array(options.lines).keys()].map((i) => fullLine(i + 1)) };
    fs.writeFileSync(path.join(dir, 'site.json'), JSON.stringify(config));
    let t0 = Date.now();
    host(['import', path.join(dir, 'site.json')]);
    console.log(`site: ${options.lines} line(s), ${options.lines * 51000} sensors; import took ${Date.now() - t0} ms`);
    host(['user', 'add', 'bench', '--role', 'viewer'], 'bench pass\n');

    const serve = spawn(path.join(bin, 'korvath-host'), ['--db', db, 'serve', '--listen', '127.0.0.1:0', '--web-root', path.join(root, 'web/site')],
      { env, stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(serve);
    let output = '';
    serve.stdout.on('data', (d) => { output += d; });
    serve.stderr.on('data', (d) => { output += d; });
    const base = await new Promise((resolve, reject) => {
      const timer = setInterval(() => {
        const match = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(output);
        if (match) { clearInterval(timer); resolve('http://127.0.0.1:' + match[1]); }
        if (serve.exitCode !== null) { clearInterval(timer); reject(new Error('serve ended: ' + output)); }
      }, 20);
    });

    // The API alone, as a script would read it.
    const login = await fetch(base + '/api/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ user: 'bench', password: 'bench pass' }),
    });
    const cookie = login.headers.get('set-cookie').split(';')[0];
    // As the page reads it: the site without the sensors' names, then the names.
    for (const [what, url] of [['/api/site?names=0', '(part of the 1 s first draw)'], ['/api/site/names', '(after the first draw)']]) {
      const times = [];
      let size = 0;
      for (let i = 0; i < 3; ++i) {
        t0 = performance.now();
        const body = await (await fetch(base + what, { headers: { Cookie: cookie } })).text();
        times.push(performance.now() - t0);
        size = body.length;
      }
      figure(`${what} (median of 3)`, ms(median(times)), url);
      figure(`${what} size`, (size / 1e6).toFixed(1) + ' MB', '(read once a page load, over the LAN)');
    }

    const sleep = (msTime) => new Promise((resolve) => setTimeout(resolve, msTime));
    let browser = null;
    let page = null;
    if (options.browser) {
      browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
      await context.addInitScript(recorder);
      page = await context.newPage();
      await page.goto(base + '/login.html');
      await page.fill('#user', 'bench');
      await page.fill('#password', 'bench pass');
      const draws = [];
      for (let i = 0; i < 3; ++i) {
        if (i === 0) await page.click('#submit'); else await page.reload();
        await page.waitForURL(base + '/');
        await page.waitForFunction(() => performance.getEntriesByName('korvath:site-drawn').length > 0, null, { timeout: 60000 });
        draws.push(await page.evaluate(() => {
          const at = (name) => performance.getEntriesByName('korvath:' + name)[0].startTime;
          return { drawn: at('site-drawn'), asked: at('site-asked'), received: at('site-received'), laidOut: at('site-laid-out') };
        }));
      }
      const phase = (f) => ms(median(draws.map(f)));
      figure('first draw of the site from navigation (median of 3)', ms(median(draws.map((d) => d.drawn))), '1000 ms');
      figure('  of which: page and session until the site is asked', phase((d) => d.asked), '');
      figure('  /api/site asked to received and parsed', phase((d) => d.received - d.asked), '');
      figure('  sensors made objects and laid out', phase((d) => d.laidOut - d.received), '');
      figure('  laid out to the frame drawn', phase((d) => d.drawn - d.laidOut), '');
      // BENCH_WEB_SCREENSHOT=FILE keeps the picture of the whole site.
      if (process.env.BENCH_WEB_SCREENSHOT) await page.screenshot({ path: process.env.BENCH_WEB_SCREENSHOT });
      await page.waitForTimeout(500);
    }

    // The server's side alone: the stream read by a plain client, each row's
    // time from its write to its arrival.
    const streamLatencies = [];
    const streamAbort = new AbortController();
    const streamRead = (async () => {
      const response = await fetch(base + '/api/stream', { headers: { Cookie: cookie }, signal: streamAbort.signal });
      const decoder = new TextDecoder();
      let buffer = '';
      for await (const chunk of response.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const message = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (!/^event: journal$/m.test(message)) continue;
          const now = Date.now();
          const data = /^data: (.*)$/m.exec(message)[1];
          for (const value of JSON.parse(data).values) {
            if (/^\d{13}$/.test(value || '')) streamLatencies.push(now - Number(value));
          }
        }
      }
    })().catch(() => {});

    // BENCH_WEB_PROFILE=1: where the page's main thread spends the storm,
    // from Chromium's sampling profiler (the functions with the most time
    // of their own).
    let profiler = null;
    if (page && process.env.BENCH_WEB_PROFILE) {
      profiler = await page.context().newCDPSession(page);
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.setSamplingInterval', { interval: 1000 });
      await profiler.send('Profiler.start');
    }
    // The storm, with a pan of the picture every 100 ms as a person's drag.
    if (page) await page.evaluate(() => { window.__bench.recording = true; });
    const serveCpuBefore = cpuSeconds(serve.pid);
    const schedBefore = schedSeconds(serve.pid);
    const stormStarted = Date.now();
    const storm = spawn(path.join(options.build, 'bin/bench_web_storm'),
      [db, '--rate', String(options.rate), '--seconds', String(options.seconds)], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(storm);
    let stormOutput = '';
    storm.stdout.on('data', (d) => { stormOutput += d; });
    const stormDone = new Promise((resolve) => storm.on('exit', resolve));
    const pans = [];
    if (!page) {
      await stormDone;
    } else {
      const box = await page.locator('#site').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      let running = true;
      stormDone.then(() => { running = false; });
      while (running) {
        pans.push(await page.evaluate(() => new Promise((resolve) => {
          const t = performance.now();
          document.getElementById('site').dispatchEvent(new WheelEvent('wheel', { deltaY: Math.random() < 0.5 ? -100 : 100, clientX: 400, clientY: 200, bubbles: true, cancelable: true }));
          requestAnimationFrame(() => resolve(performance.now() - t));
        })));
        await page.waitForTimeout(100);
      }
    }
    const stormSeconds = (Date.now() - stormStarted) / 1000;
    if (profiler) printProfile((await profiler.send('Profiler.stop')).profile);
    const serveCpu = (cpuSeconds(serve.pid) - serveCpuBefore) / stormSeconds;
    const schedAfter = schedSeconds(serve.pid);
    await sleep(2000); // the last rows reach the screen
    streamAbort.abort();
    await streamRead;
    console.log(stormOutput.trim());
    figure('serve\'s CPU during the storm', (100 * serveCpu).toFixed(0) + ' % of a core', '(one thread serves the streams)');
    figure('serve\'s stream thread on a CPU / waiting for one', `${(schedAfter.running - schedBefore.running).toFixed(1)} s / ${(schedAfter.waiting - schedBefore.waiting).toFixed(1)} s in ${stormSeconds.toFixed(1)} s`, '(waiting: the machine is short of CPUs)');
    figure('row written to the stream, a plain client (median / p99, rows)', `${ms(median(streamLatencies))} / ${ms(percentile(streamLatencies, 99))}, ${streamLatencies.length}`, '(the server\'s part of the 1000 ms)');
    if (!page) return;
    const b = await page.evaluate(() => { window.__bench.recording = false; return window.__bench; });
    figure('frame time during the storm (median / p99 / max)', `${ms(median(b.frames))} / ${ms(percentile(b.frames, 99))} / ${ms(Math.max(...b.frames))}`, '(16.7 ms a frame at 60 Hz)');
    figure('frames over 50 ms during the storm', `${b.frames.filter((f) => f > 50).length} of ${b.frames.length}`, '(a person notices a 100 ms stall)');
    figure('long tasks during the storm', `${b.longTasks.length}, longest ${ms(Math.max(0, ...b.longTasks))}, ${ms(b.longTasks.reduce((a, x) => a + x, 0))} in all`, '(main thread busy > 50 ms)');
    figure('zoom to its frame during the storm (median / max)', `${ms(median(pans))} / ${ms(Math.max(...pans))}`, '(100 ms: feels immediate)');
    figure('row written to its frame (median / p99, rows seen)', `${ms(median(b.latencies))} / ${ms(percentile(b.latencies, 99))}, ${b.latencies.length}`, '1000 ms');
    await browser.close();
  } finally {
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 300));
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error('bench-web:', e.message); process.exit(1); });
