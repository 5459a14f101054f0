// A site to look at in a browser: korvath-host run with the Tremlo driver,
// tremlo-sim on a pseudo-terminal playing one panel, and korvath-host serve
// on the same database, all in a scratch folder. Used by the browser tests
// and by scripts/screenshot-web.sh.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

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

// Builds the site and starts the simulator, the host and the server.
// options.panels: how many panels (default 1), options.sensors: sensors on
// each of a panel's lines (default 5, 10 m apart).
async function setUp(options = {}) {
  const panelCount = options.panels || 1;
  const sensorCount = options.sensors || 5;
  world.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvath-web-'));
  world.db = path.join(world.dir, 'korvath.db');
  world.tty = path.join(world.dir, 'ttyTremlo');
  world.simSocket = path.join(world.dir, 'sim.sock');
  world.env = { ...process.env, KORVATH_HOME: path.join(world.dir, 'home'), KORVATH_REGISTRY_DIR: path.join(world.dir, 'registry') };
  fs.mkdirSync(world.env.KORVATH_HOME);
  fs.mkdirSync(world.env.KORVATH_REGISTRY_DIR);
  host(['init']);
  for (const library of ['libtremlodrv.so', 'libkcomm.so', 'libkdebug.so']) host(['register', path.join(bin, library)]);
  const numbers = [...Array(sensorCount).keys()];
  const sensors = (panel, line) => numbers.map((s) => ({
    number: s, name: panel === 1 ? `S${line}.${s}` : `S${panel}.${line}.${s}`, distance: 10,
  }));
  const members = (line) => numbers.map((s) => ({ line, sensor: s }));
  const panels = [...Array(panelCount).keys()].map((i) => i + 1).map((p) => ({
    number: p, name: 'Panel ' + p,
    lines: [{ number: 1, sensors: sensors(p, 1) }, { number: 2, sensors: sensors(p, 2) }],
    zones: [{ number: 1, name: p === 1 ? 'Gate' : 'Zone ' + p + '.1', armed: true, members: members(1) },
            { number: 2, name: p === 1 ? XSS_NAME : 'Zone ' + p + '.2', armed: false, members: members(2) }],
  }));
  const config = {
    drivers: [{
      name: 'Fence',
      ports: [{ number: 1, device: world.tty, BaudRate: 5, DataBits: 4, ParityBits: 4, StopBits: 0, ReadInterval: 50, ReadTotalMultiplier: 0, ReadTotalConstant: 200 }],
      panels,
      perimeters: [{ number: 1, name: 'North fence', armed: true,
                     sensors: panels.map((p) => ({ panel: p.number, line: 1, sensor: 0 })) }],
    }],
  };
  fs.writeFileSync(path.join(world.dir, 'config.json'), JSON.stringify(config));
  host(['import', path.join(world.dir, 'config.json')]);
  host(['user', 'add', 'viewer', '--role', 'viewer'], 'viewer pass\n');
  host(['user', 'add', 'op', '--role', 'operator'], 'op pass\n');
  fs.writeFileSync(path.join(world.dir, 'panels.json'), JSON.stringify({
    panels: panels.map((p) => ({ address: p.number, status: 32, line1: { ['0-' + (sensorCount - 1)]: 'armed' } })),
  }));
  start('tremlo-sim', ['--config', path.join(world.dir, 'panels.json'), '--link', world.tty,
    '--baud', '0', '--control', world.simSocket, '--no-stdin']);
  await until('the simulator', () => fs.existsSync(world.simSocket) && fs.existsSync(world.tty));
  world.host = start('korvath-host', hostArgs('run'));
  // The host is up when the panel's sensors have states.
  await until('the first states', () => /"state":34/.test(host(['states', '--json'])), 15000, 200);
  await startServe(0);
}

async function tearDown() {
  for (const child of world.children.reverse()) await stop(child);
  world.children = [];
  if (world.dir) fs.rmSync(world.dir, { recursive: true, force: true });
}

module.exports = { world, host, sim, start, stop, until, startServe, setUp, tearDown, XSS_NAME, webRoot };
