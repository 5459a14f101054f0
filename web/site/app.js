// The site page: the perimeter drawn on a canvas, the live journal beside
// it, an object's details and the operator's commands. Names coming from
// the server are only ever set as textContent or drawn with fillText.
'use strict';

const TYPE = { driver: 261, panel: 5, sensor: 6, zone: 13, perimeter: 14, port: 42 };
const EVENT_ALARM = 7;
const DEFAULT_DISTANCE = 5; // metres, as the driver takes a sensor without one

// State codes to what the picture shows: a colour and a shape, never colour alone.
const STATES = {
  armed: { colour: '#2e7d32', shape: 'filled' },
  partly: { colour: '#00897b', shape: 'half' },
  disarmed: { colour: '#607d8b', shape: 'hollow' },
  alarm: { colour: '#d32f2f', shape: 'triangle' },
  second: { colour: '#880e4f', shape: 'double' },
  fault: { colour: '#ef6c00', shape: 'cross' },
  lost: { colour: '#9e9e9e', shape: 'question' },
  unknown: { colour: '#757575', shape: 'unknown' },
};

function category(state, link) {
  if (link) return 'lost';
  switch (state) {
    case 34: return 'armed';
    case 48: return 'partly';
    case 3: return 'disarmed';
    case 4: return 'alarm';
    case 49: return 'second';
    case 5: return 'fault';
    case 2: return 'lost';
    default: return 'unknown';
  }
}

const page = {
  session: null,
  site: { drivers: [] },
  objects: new Map(), // id -> {id, name, type, state, link, ...}
  layout: null,
  view: { zoom: 8, panX: 20, panY: 10 },
  alarmPlaces: new Map(), // zone id -> metres from the zone's start
  lastEventId: 0,
  oldestShown: null,
  filters: {},
  selected: null,
  source: null,
  drawPending: false,
  lostTimer: null,
  // Coalesced for the next frame: a storm brings thousands of rows and
  // state changes a second, and the screen changes at most once a frame.
  pendingRows: [], // journal rows not yet shown, oldest first
  pendingHistory: [],
  alarmIds: new Set(), // objects in alarm or second alarm, in the order they went into it
  alarmListStale: false,
  listsShownAt: 0, // performance.now() of the lists' last update
  listTimer: null,
  skippedRows: 0, // journal rows the stream left out in a storm, since the page loaded
  stateEpoch: 0, // moves when every state is read anew
};

// How many journal rows the live list keeps, and alarms the alarm list names.
const SHOWN_ROWS = 500;
const SHOWN_ALARMS = 20;
// The lists are text to read: in a storm they change a few times a second,
// not every frame, which leaves the frames to the picture.
const LIST_PERIOD_MS = 250;
// Pixels a metre at the farthest zoom: a full line (about 130 km of fence
// drawn end to end) fits a screen.
const MIN_ZOOM = 0.001;
// Closer than this on screen, a strip's sensors are drawn as runs of their
// worst state instead of one marker each.
const SENSOR_MARKER_SPACING = 14;
// Narrower than this on screen, a panel is drawn as part of its line: one
// strip, a tick where it starts, and a label on every few panels.
const NARROW_PANEL = 40;
// Pixels between perimeter rows: a bar and its name under it.
const PERIMETER_ROW = 22;
// Which state shows when several sensors share a pixel: the worst.
const SEVERITY = { unknown: 0, armed: 1, partly: 2, disarmed: 3, lost: 4, fault: 5, alarm: 6, second: 7 };

const el = (id) => document.getElementById(id);

function objectState(id) {
  const o = page.objects.get(id);
  return o ? category(o.state, o.link) : 'unknown';
}

// ------------------------------------------------------------------ layout

// Places every strip, sensor, zone and perimeter in world units: metres
// along x, pixels down y. Zoom scales x only, so text stays readable.
function computeLayout() {
  const rows = [];
  let y = 0;
  for (const driver of page.site.drivers) {
    const row = { driver, top: y, panels: [], perimeters: [] };
    let x = 0;
    const sensorPlace = new Map();
    for (const panel of driver.panels) {
      const p = { panel, x, strips: [], zones: [] };
      let length = 10;
      for (const line of panel.lines) {
        const stripY = y + 40 + (line.number === 2 ? 26 : 0);
        const sensors = [...line.sensors].sort((a, b) => a.number - b.number);
        let along = 0;
        const placed = sensors.map((s) => {
          const d = typeof s.distance === 'number' && s.distance >= 0 ? s.distance : DEFAULT_DISTANCE;
          along += d;
          const place = { sensor: s, x: x + along, y: stripY, distance: d };
          sensorPlace.set(s.id, place);
          return place;
        });
        length = Math.max(length, along);
        // The narrowest gap between neighbours decides whether markers fit.
        const spacing = placed.reduce((least, place) => Math.min(least, place.distance), Infinity);
        const strip = { line, y: stripY, sensors: placed, spacing: placed.length ? spacing : Infinity, version: 0, cacheKey: null, buckets: [] };
        // A sensor's state change marks its strip to be worked out again.
        for (const place of placed) place.sensor.strip = strip;
        p.strips.push(strip);
      }
      p.length = length;
      for (const zone of panel.zones) {
        const members = zone.members.map((id) => sensorPlace.get(id)).filter(Boolean);
        if (!members.length) continue;
        const start = Math.min(...members.map((m) => m.x - m.distance));
        const end = Math.max(...members.map((m) => m.x));
        const lines = [...new Set(members.map((m) => m.y))];
        p.zones.push({ zone, start, end, ys: lines });
      }
      row.panels.push(p);
      x += length + 8;
    }
    // Perimeters that do not overlap share a band row, left to right: a
    // line's perimeters are mostly its stretches one after another.
    const bands = [];
    for (const perimeter of driver.perimeters) {
      const members = perimeter.members.map((id) => sensorPlace.get(id)).filter(Boolean);
      if (members.length) {
        bands.push({
          perimeter,
          start: Math.min(...members.map((m) => m.x - m.distance)),
          end: Math.max(...members.map((m) => m.x)),
        });
      }
    }
    bands.sort((a, b) => a.start - b.start);
    const bandRows = []; // per band row, its bands left to right
    for (const band of bands) {
      let at = bandRows.findIndex((r) => r[r.length - 1].end < band.start);
      if (at < 0) { at = bandRows.length; bandRows.push([]); }
      const rowBands = bandRows[at];
      band.y = y + 96 + at * PERIMETER_ROW;
      band.previous = rowBands[rowBands.length - 1] || null;
      if (band.previous) band.previous.next = band;
      band.next = null;
      rowBands.push(band);
      row.perimeters.push(band);
    }
    row.height = 96 + bandRows.length * PERIMETER_ROW + 16;
    row.width = x;
    rows.push(row);
    y += row.height;
  }
  page.layout = rows;
}

// ------------------------------------------------------------------ drawing

function requestDraw() {
  if (page.drawPending) return;
  page.drawPending = true;
  window.requestAnimationFrame((now) => {
    page.drawPending = false;
    if (page.pendingRows.length || page.pendingHistory.length || page.alarmListStale) {
      if (now - page.listsShownAt >= LIST_PERIOD_MS) {
        page.listsShownAt = now;
        flushRows();
        if (page.alarmListStale) updateAlarmList();
      } else if (!page.listTimer) {
        page.listTimer = setTimeout(() => { page.listTimer = null; requestDraw(); },
          LIST_PERIOD_MS - (now - page.listsShownAt));
      }
    }
    draw();
  });
}

function screenX(worldX) { return worldX * page.view.zoom + page.view.panX; }
function screenY(worldY) { return worldY + page.view.panY; }

function drawMarker(ctx, x, y, cat) {
  const { colour, shape } = STATES[cat];
  const r = 6;
  ctx.save();
  ctx.fillStyle = colour;
  ctx.strokeStyle = colour;
  ctx.lineWidth = 2;
  switch (shape) {
    case 'filled':
      ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
      break;
    case 'half':
      ctx.strokeRect(x - r, y - r, 2 * r, 2 * r);
      ctx.fillRect(x - r, y - r, r, 2 * r);
      break;
    case 'hollow':
      ctx.fillStyle = '#fff';
      ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
      ctx.strokeRect(x - r, y - r, 2 * r, 2 * r);
      break;
    case 'triangle':
    case 'double':
      for (const dx of shape === 'double' ? [-4, 4] : [0]) {
        ctx.beginPath();
        ctx.moveTo(x + dx, y - r - 2);
        ctx.lineTo(x + dx + r + 1, y + r);
        ctx.lineTo(x + dx - r - 1, y + r);
        ctx.closePath();
        ctx.fill();
      }
      ctx.fillStyle = '#fff';
      ctx.font = 'bold 9px sans-serif';
      ctx.textAlign = 'center';
      ctx.fillText('!', x, y + r - 1);
      break;
    case 'cross':
      ctx.beginPath();
      ctx.moveTo(x - r, y - r); ctx.lineTo(x + r, y + r);
      ctx.moveTo(x + r, y - r); ctx.lineTo(x - r, y + r);
      ctx.stroke();
      break;
    case 'question':
      ctx.setLineDash([2, 2]);
      ctx.strokeRect(x - r, y - r, 2 * r, 2 * r);
      ctx.setLineDash([]);
      ctx.font = 'bold 10px sans-serif';
      ctx.textAlign = 'center';
      ctx.fillText('?', x, y + 4);
      break;
    default:
      // Not known yet: a hollow ring with a bar, unlike the dashed box of
      // a lost link.
      ctx.fillStyle = '#fff';
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ctx.arc(x, y, r - 1, 0, 2 * Math.PI);
      ctx.fill();
      ctx.stroke();
      ctx.fillStyle = colour;
      ctx.fillRect(x - 3, y - 1, 6, 2);
  }
  ctx.restore();
}

function draw() {
  const canvas = el('site');
  const ctx = canvas.getContext('2d');
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = '12px sans-serif';
  ctx.textBaseline = 'alphabetic';
  if (!page.layout || !page.layout.length) {
    ctx.fillStyle = '#555';
    ctx.fillText(Texts.get('app.noSite'), 20, 30);
    return;
  }
  for (const row of page.layout) {
    const top = screenY(row.top);
    if (top > height || top + row.height < 0) continue; // off screen
    const driver = row.driver;
    const health = lineHealth(driver.id);
    const portDown = (health && health.port === 'down') || driver.ports.some((port) => (page.objects.get(port.id) || port).link);
    ctx.fillStyle = '#222';
    ctx.font = 'bold 13px sans-serif';
    const title = driver.name || Texts.get('app.line', driver.id);
    ctx.fillText(title, 8, top + 16);
    if (portDown) {
      const w = ctx.measureText(title).width;
      ctx.fillStyle = STATES.fault.colour;
      ctx.fillText('⚠ ' + Texts.get('app.portDown'), 16 + w, top + 16);
    }
    ctx.font = '11px sans-serif';
    // Narrow panels: a label on every step-th one, the step a round number
    // that leaves room for the widest label.
    if (row.labelWidth === undefined) {
      row.labelWidth = Math.max(0, ...row.panels.map((p) => ctx.measureText(panelLabel(p.panel)).width));
    }
    const averagePanel = row.panels.length ? (row.width / row.panels.length) * page.view.zoom : 0;
    let labelStep = 1;
    for (const step of [1, 2, 5, 10, 20, 25, 50, 100, 250, 500, 1000]) {
      labelStep = step;
      if (step * averagePanel >= row.labelWidth + 12) break;
    }
    const runs = new Map(); // strip y -> its dense runs across narrow panels
    const zoneRuns = new Map(); // zone bar y -> runs of zones in one state
    const stripTop = Math.min(...row.panels.flatMap((p) => p.strips.map((s) => s.y)), row.top + 40);
    row.panels.forEach((p, index) => {
      const x0 = screenX(p.x);
      const x1 = screenX(p.x + p.length);
      if (x1 < 0 || x0 > width) return;
      const narrow = x1 - x0 < NARROW_PANEL;
      const panelCat = objectState(p.panel.id);
      const silent = panelCat === 'lost' || (health && health.panels[p.panel.number] === 'offline');
      ctx.fillStyle = silent ? '#888' : '#333';
      if (!narrow) {
        const label = panelLabel(p.panel) + (silent ? ' — ' + Texts.get('app.silent') : '');
        ctx.fillText(label, x0, top + 32, Math.max(40, x1 - x0));
      } else {
        // A tick where each panel starts (taller where it is labelled), so
        // a person can count panels along the line.
        const labelled = index % labelStep === 0;
        const tickTop = screenY(stripTop) - (labelled ? 12 : 5);
        if (labelled || x1 - x0 >= 3) ctx.fillRect(Math.round(x0), tickTop, 1, screenY(stripTop) - tickTop);
        // A label the canvas would cut off is left to the next zoom or pan.
        if (labelled && x0 + 3 + row.labelWidth <= width) ctx.fillText(panelLabel(p.panel), Math.round(x0) + 3, top + 32);
      }
      for (const strip of p.strips) {
        const y = screenY(strip.y);
        ctx.fillStyle = silent ? '#d0d0d0' : '#eceff1';
        if (narrow) {
          // One strip along the line: a frame a panel would be a hatch.
          ctx.fillRect(x0, y, x1 - x0 + 8 * page.view.zoom, 18);
          continue;
        }
        // A little wider than the fence, so the end sensors sit on the
        // strip, yet never into the gap to the next panel.
        const pad = Math.min(8, 2 * page.view.zoom);
        ctx.fillRect(x0 - pad, y, x1 - x0 + 2 * pad, 18);
        ctx.strokeStyle = silent ? '#aaa' : '#90a4ae';
        ctx.strokeRect(x0 - pad, y, x1 - x0 + 2 * pad, 18);
      }
      for (const z of p.zones) {
        const cat = objectState(z.zone.id);
        for (const zy of z.ys) {
          const y = screenY(zy);
          if (narrow) {
            addRun(zoneRuns, y - 3, screenX(z.start), screenX(z.end), cat);
            continue;
          }
          ctx.fillStyle = STATES[cat].colour;
          ctx.globalAlpha = 0.18;
          ctx.fillRect(screenX(z.start), y - 3, screenX(z.end) - screenX(z.start), 24);
          ctx.globalAlpha = 1;
          ctx.fillRect(screenX(z.start), y - 3, screenX(z.end) - screenX(z.start), 3);
        }
        const at = page.alarmPlaces.get(z.zone.id);
        if (at !== undefined && (cat === 'alarm' || cat === 'second')) {
          const ax = screenX(z.start + at);
          const ay = screenY(Math.min(...z.ys)) - 4;
          ctx.fillStyle = STATES.alarm.colour;
          ctx.beginPath();
          ctx.moveTo(ax, ay); ctx.lineTo(ax - 7, ay - 10); ctx.lineTo(ax + 7, ay - 10);
          ctx.closePath();
          ctx.fill();
          if (!narrow) ctx.fillText(Texts.get('app.metres', at), ax + 9, ay - 2);
        }
      }
      for (const strip of p.strips) {
        const y = screenY(strip.y) + 9;
        if (strip.spacing * page.view.zoom >= SENSOR_MARKER_SPACING) {
          for (const s of strip.sensors) {
            const sx = screenX(s.x);
            if (sx < -10 || sx > width + 10) continue;
            drawMarker(ctx, sx, y, silent ? 'lost' : category(s.sensor.state, s.sensor.link));
          }
        } else if (narrow) {
          denseBuckets(strip, silent, width);
          denseRuns(runs, strip, y);
        } else {
          const own = new Map();
          denseBuckets(strip, silent, width);
          denseRuns(own, strip, y);
          drawRuns(ctx, own);
        }
      }
    });
    for (const [y, list] of zoneRuns) {
      for (const run of list) {
        ctx.fillStyle = STATES[run.cat].colour;
        ctx.fillRect(run.start, y, run.end - run.start, 3);
      }
    }
    drawRuns(ctx, runs);
    for (const band of row.perimeters) {
      const cat = objectState(band.perimeter.id);
      const y = screenY(band.y);
      const start = screenX(band.start);
      const end = screenX(band.end);
      ctx.fillStyle = STATES[cat].colour;
      ctx.fillRect(start, y, end - start, 6);
      drawMarker(ctx, start - 10, y + 3, cat);
      ctx.fillStyle = '#333';
      // The name after the bar when it fits before the next bar (and the
      // canvas's edge), else before its marker, else under the bar, cut to
      // the room up to the next bar.
      const name = band.perimeter.name;
      const nameWidth = ctx.measureText(name).width;
      const nextStart = band.next ? screenX(band.next.start) - 18 : width;
      const previousEnd = band.previous ? screenX(band.previous.end) + 6 : 0;
      if (end + 6 + nameWidth <= Math.min(width, nextStart)) {
        ctx.fillText(name, end + 6, y + 7);
      } else if (start - 16 - nameWidth >= previousEnd) {
        ctx.fillText(name, start - 16 - nameWidth, y + 7);
      } else {
        ctx.save();
        ctx.beginPath();
        ctx.rect(start - 16, y + 6, Math.max(0, nextStart - start + 14), PERIMETER_ROW - 6);
        ctx.clip();
        ctx.fillText(name, Math.max(start - 16, Math.min(4, end - nameWidth)), y + 18);
        ctx.restore();
      }
    }
  }
  // For the bench and the tests: when the loaded site was first on screen.
  if (!page.drawnMarked) {
    page.drawnMarked = true;
    performance.mark('korvath:site-drawn');
  }
  if (page.selected) {
    const place = findPlace(page.selected);
    if (place) {
      ctx.strokeStyle = '#1565c0';
      ctx.lineWidth = 2;
      ctx.strokeRect(place.x - 10, place.y - 10, place.w + 20, place.h + 20);
      ctx.lineWidth = 1;
    }
  }
}

function panelLabel(panel) { return panel.name || ('#' + panel.number); }

// Adds [start, end) in a state to the runs at y, joining it to the last run
// when they share the state and are at most join pixels apart.
function addRun(runs, y, start, end, cat, join = 1) {
  let list = runs.get(y);
  if (!list) { list = []; runs.set(y, list); }
  const last = list[list.length - 1];
  if (last && last.cat === cat && start - last.end <= join) last.end = Math.max(last.end, end);
  else list.push({ start, end, cat, severe: [] });
}

// Sensors closer together than a marker: each few pixels show their worst
// state, and neighbouring pixels in the same state join into one run.
// An alarm, second alarm or fault keeps its place for a marker.
const BUCKET = 3; // pixels a dense strip's bar stands for

function denseRuns(runs, strip, y) {
  for (let i = 0; i < strip.buckets.length; i += 2) {
    const at = strip.buckets[i];
    const cat = strip.buckets[i + 1];
    // Sensors closer than a marker are one fence: the gap between two in
    // the same state is part of their run.
    addRun(runs, y, at, at + BUCKET, cat, SENSOR_MARKER_SPACING);
    if (SEVERITY[cat] >= SEVERITY.fault) {
      const list = runs.get(y);
      list[list.length - 1].severe.push(at);
    }
  }
}

// A strip's bars: pixel, worst state, pixel, worst state... Kept until the
// view moves or one of its sensors changes: in a storm a frame changes a
// few hundred of 200,000 sensors.
function denseBuckets(strip, silent, width) {
  const key = page.view.zoom + '|' + page.view.panX + '|' + width + '|' + silent + '|' + strip.version + '|' + page.stateEpoch;
  if (strip.cacheKey === key) return;
  const buckets = [];
  let at = null;
  let cat = null;
  for (const s of strip.sensors) {
    const sx = screenX(s.x);
    if (sx < 0 || sx > width) continue;
    const bucket = Math.floor(sx / BUCKET) * BUCKET;
    // The sensor is the page's own object: no look-up by id for each of
    // 200,000 sensors.
    const c = silent ? 'lost' : category(s.sensor.state, s.sensor.link);
    if (bucket !== at) {
      if (at !== null) buckets.push(at, cat);
      at = bucket;
      cat = c;
    } else if (SEVERITY[c] > SEVERITY[cat]) {
      cat = c;
    }
  }
  if (at !== null) buckets.push(at, cat);
  strip.buckets = buckets;
  strip.cacheKey = key;
}

// Runs as solid bands, their state's symbol on every stretch wide enough
// to hold one, and a marker on each alarm or fault (one a marker's width
// at most): a state is never told by colour alone.
function drawRuns(ctx, runs) {
  const SYMBOL_EVERY = 160; // pixels between symbols along a long run
  for (const [y, list] of runs) {
    for (const run of list) {
      const w = run.end - run.start;
      if (run.cat === 'unknown') {
        // Not known yet: an open band with a dashed edge.
        ctx.fillStyle = '#fff';
        ctx.fillRect(run.start, y - 5, w, 10);
        ctx.save();
        ctx.strokeStyle = STATES.unknown.colour;
        ctx.setLineDash([3, 3]);
        ctx.strokeRect(run.start + 0.5, y - 4.5, w - 1, 9);
        ctx.restore();
      } else {
        ctx.fillStyle = STATES[run.cat].colour;
        ctx.fillRect(run.start, y - 5, w, 10);
      }
    }
    let lastMarker = -Infinity;
    for (const run of list) {
      const w = run.end - run.start;
      if (run.severe.length) {
        for (const at of run.severe) {
          if (at - lastMarker < 14) continue;
          drawMarker(ctx, at + 1, y, run.cat);
          lastMarker = at;
        }
      } else if (w >= 18) {
        const count = Math.max(1, Math.floor(w / SYMBOL_EVERY));
        for (let k = 0; k < count; k++) drawMarker(ctx, run.start + (w * (k + 0.5)) / count, y, run.cat);
      }
    }
  }
}

// The running host's report on a line: its port and which panels answer.
function lineHealth(driverId) {
  return page.health && page.health.lines ? page.health.lines.find((l) => l.id === driverId) : null;
}

// Where an object is on the screen: {x, y, w, h}.
function findPlace(id) {
  for (const row of page.layout || []) {
    for (const p of row.panels) {
      if (p.panel.id === id) return { x: screenX(p.x), y: screenY(row.top + 22), w: p.length * page.view.zoom, h: 70 };
      for (const strip of p.strips) {
        for (const s of strip.sensors) if (s.sensor.id === id) return { x: screenX(s.x), y: screenY(strip.y) + 9, w: 0, h: 0 };
      }
      for (const z of p.zones) {
        if (z.zone.id === id) return { x: screenX(z.start), y: screenY(Math.min(...z.ys)), w: (z.end - z.start) * page.view.zoom, h: 20 };
      }
    }
    for (const band of row.perimeters) {
      if (band.perimeter.id === id) return { x: screenX(band.start), y: screenY(band.y), w: (band.end - band.start) * page.view.zoom, h: 6 };
    }
    if (row.driver.id === id) return { x: 8, y: screenY(row.top + 4), w: 100, h: 14 };
  }
  return null;
}

// The object under a point: a sensor first, then a zone, a perimeter, a panel.
function hitTest(px, py) {
  let best = null;
  for (const row of page.layout || []) {
    for (const p of row.panels) {
      for (const strip of p.strips) {
        for (const s of strip.sensors) {
          const dx = Math.abs(screenX(s.x) - px);
          const dy = Math.abs(screenY(strip.y) + 9 - py);
          if (dx <= 8 && dy <= 9 && (!best || dx < best.d)) best = { id: s.sensor.id, d: dx };
        }
      }
      if (best) return best.id;
      for (const z of p.zones) {
        for (const zy of z.ys) {
          if (px >= screenX(z.start) && px <= screenX(z.end) && py >= screenY(zy) - 4 && py <= screenY(zy) + 22) return z.zone.id;
        }
      }
      if (px >= screenX(p.x) && px <= screenX(p.x + p.length) && py >= screenY(row.top + 20) && py <= screenY(row.top + 90)) return p.panel.id;
    }
    for (const band of row.perimeters) {
      if (px >= screenX(band.start) - 16 && px <= screenX(band.end) && py >= screenY(band.y) - 3 && py <= screenY(band.y) + 9) return band.perimeter.id;
    }
    if (py >= screenY(row.top) && py <= screenY(row.top + 20) && px < 300) return row.driver.id;
  }
  return null;
}

// ------------------------------------------------------------------ site and states

function indexSite() {
  page.objects.clear();
  const add = (o) => { page.objects.set(o.id, o); };
  for (const driver of page.site.drivers) {
    add(driver);
    driver.ports.forEach(add);
    for (const panel of driver.panels) {
      add(panel);
      for (const line of panel.lines) { add(line); line.sensors.forEach(add); }
      panel.zones.forEach(add);
    }
    driver.perimeters.forEach(add);
  }
}

function inAlarm(o) {
  const cat = category(o.state, o.link);
  return cat === 'alarm' || cat === 'second';
}

// States as columns: {ids, states, links, state_names}.
function applyStates(c, all) {
  if (all) {
    for (const o of page.objects.values()) { o.state = null; o.link = 0; }
    page.alarmIds.clear();
    page.stateEpoch++;
  }
  let selectedChanged = false;
  for (let i = 0; i < c.ids.length; i++) {
    const o = page.objects.get(c.ids[i]);
    if (!o) continue;
    o.state = c.states[i];
    o.link = c.links[i];
    if (o.strip) o.strip.version++;
    o.state_name = o.state === null ? undefined : c.state_names[o.state];
    if (inAlarm(o)) page.alarmIds.add(o.id); else page.alarmIds.delete(o.id);
    if (o.id === page.selected) selectedChanged = true;
  }
  page.alarmListStale = true;
  if (selectedChanged) showDetailsState();
  requestDraw();
}

// The objects in alarm, as text beside the picture: the first few to go
// into alarm and how many more, so a whole line in alarm does not bury the
// picture.
function updateAlarmList() {
  page.alarmListStale = false;
  const list = el('alarms');
  const items = [];
  for (const id of page.alarmIds) {
    if (items.length === SHOWN_ALARMS) break;
    items.push(page.objects.get(id));
  }
  const more = page.alarmIds.size - items.length;
  list.replaceChildren(...items.map((o) => {
    const li = document.createElement('li');
    li.className = 'alarm';
    const at = page.alarmPlaces.get(o.id);
    li.textContent = Texts.get('state.' + category(o.state, o.link)) + ': ' + (o.name || ('#' + o.id)) +
      (at !== undefined ? ' — ' + Texts.get('app.metres', at) : '');
    li.dataset.id = o.id;
    li.addEventListener('click', () => select(o.id, true));
    return li;
  }));
  if (more > 0) {
    const li = document.createElement('li');
    li.className = 'alarm more';
    li.textContent = Texts.get('app.moreAlarms', more);
    list.appendChild(li);
  }
}

// A line's sensors come as columns (ids, numbers, distances, states,
// links: the n-th sensor at the n-th place of each), which keeps four full
// lines' 200,000 sensors a few megabytes to parse. Their names come after
// the first picture (loadNames).
function sensorObjects(columns) {
  const sensors = new Array(columns.count);
  for (let i = 0; i < columns.count; i++) {
    sensors[i] = {
      id: columns.ids[i], type: TYPE.sensor, number: columns.numbers[i], name: columns.names ? columns.names[i] : null,
      distance: columns.distances[i], state: columns.states[i], link: columns.links[i],
    };
  }
  return sensors;
}

// The sensors' names are most of the site's text and nothing the picture
// needs: they are read once it is on the screen.
function loadNames() {
  page.names = api('GET', '/api/site/names').then((answer) => {
    if (answer.status !== 200) throw new Error('names: ' + answer.status);
    for (const { id, names } of answer.data.lines) {
      const line = page.objects.get(id);
      if (!line || !line.sensors) continue;
      line.sensors.forEach((s, i) => { if (i < names.length) s.name = names[i]; });
    }
    page.namesLoaded = true;
    page.alarmListStale = true;
    requestDraw();
  });
  page.names.catch(() => { page.names = null; });
  return page.names;
}

// The site as the page asks for it: without the sensors' names.
function askSite() {
  // Marks for the bench: when the site was asked for, arrived parsed, and
  // was laid out (the first frame after it marks korvath:site-drawn).
  performance.mark('korvath:site-asked');
  return api('GET', '/api/site?names=0');
}

async function loadSite(asked) {
  page.namesLoaded = false;
  const answer = await (asked || askSite());
  performance.mark('korvath:site-received');
  if (answer.status === 401) { window.location.href = '/login.html'; return; }
  page.site = answer.data;
  page.health = answer.data.health;
  for (const driver of page.site.drivers) {
    for (const panel of driver.panels) for (const line of panel.lines) line.sensors = sensorObjects(line.sensors);
  }
  indexSite();
  computeLayout();
  performance.mark('korvath:site-laid-out');
  const lines = el('filter-line');
  while (lines.options.length > 1) lines.remove(1);
  for (const driver of page.site.drivers) {
    const option = document.createElement('option');
    option.value = driver.id;
    option.textContent = driver.name || Texts.get('app.line', driver.id);
    lines.appendChild(option);
  }
  requestDraw();
}

// ------------------------------------------------------------------ journal

function journalRow(event) {
  const li = document.createElement('li');
  li.className = 'row' + (event.event === EVENT_ALARM ? ' row-alarm' : '');
  li.dataset.id = event.id;
  const time = document.createElement('time');
  time.textContent = event.time.replace('T', ' ').slice(0, 19);
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = event.name || ('#' + event.object);
  const what = document.createElement('span');
  what.className = 'what';
  what.textContent = event.event_name + (event.value ? ' · ' + event.value : '');
  li.append(time, name, what);
  li.addEventListener('click', () => select(event.object, true));
  return li;
}

function filtersQuery() {
  const f = page.filters;
  const parts = [];
  for (const key of ['line', 'object', 'kind', 'from', 'to']) {
    if (f[key] !== undefined && f[key] !== '') parts.push(key + '=' + encodeURIComponent(f[key]));
  }
  return parts.join('&');
}

function filtered() { return Object.values(page.filters).some((v) => v !== undefined && v !== ''); }

// A local date-time from the form as the platform's: days since 30.12.1899.
function platformDate(text) {
  if (!text) return '';
  const d = new Date(text);
  const local = d.getTime() - d.getTimezoneOffset() * 60000;
  return String(local / 86400000 + 25569);
}

async function loadJournal(more) {
  let query = 'limit=100';
  if (filtersQuery()) query += '&' + filtersQuery();
  if (more && page.oldestShown) query += '&before_id=' + page.oldestShown;
  const answer = await api('GET', '/api/events?' + query);
  if (answer.status !== 200) return;
  const list = el('journal');
  if (!more) { list.replaceChildren(); page.pendingRows = []; }
  for (const event of answer.data) {
    list.appendChild(journalRow(event));
    page.oldestShown = event.id;
    if (!more && !filtered()) page.lastEventId = Math.max(page.lastEventId, event.id);
  }
  el('more').hidden = answer.data.length < 100;
  if (!list.children.length) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = Texts.get('journal.empty');
    list.appendChild(empty);
  }
}

// A batch of live rows, as columns (the n-th row at the n-th place of
// each), oldest first. A row becomes an object only where it is shown: the
// newest rows of the journal and the selected object's history; in a storm
// that is a few hundred of tens of thousands.
function liveRows(c) {
  const count = c.ids.length;
  const shownFrom = filtered() ? count : Math.max(0, count - SHOWN_ROWS);
  const row = (i) => {
    const state = c.states[i];
    return {
      id: c.ids[i], object: c.objects[i], name: c.names[i], event: c.events[i],
      event_name: c.event_names[c.events[i]], time: c.times[i], t: c.t[i], value: c.values[i],
      state, state_name: state === null ? undefined : c.state_names[state],
    };
  };
  for (let i = 0; i < count; i++) {
    // Ids only grow: a row already shown (from a page load) is not shown twice.
    if (c.ids[i] <= page.lastEventId) continue;
    page.lastEventId = c.ids[i];
    const object = c.objects[i];
    if (c.events[i] === EVENT_ALARM && c.values[i]) {
      const o = page.objects.get(object);
      const at = parseFloat(c.values[i]);
      if (o && o.type === TYPE.zone && Number.isFinite(at)) page.alarmPlaces.set(object, at);
    }
    if (i >= shownFrom) page.pendingRows.push(row(i));
    if (page.selected === object) page.pendingHistory.push(row(i));
  }
  // Only the newest rows can be shown: older ones waiting are dropped.
  if (page.pendingRows.length > 2 * SHOWN_ROWS) page.pendingRows.splice(0, page.pendingRows.length - SHOWN_ROWS);
  requestDraw();
}

// The rows that came since the last frame, newest first at the top.
function flushRows() {
  if (page.pendingRows.length) {
    const rows = page.pendingRows.slice(-SHOWN_ROWS).reverse();
    page.pendingRows = [];
    const list = el('journal');
    const empty = list.querySelector('.empty');
    if (empty) empty.remove();
    const fragment = document.createDocumentFragment();
    for (const event of rows) fragment.appendChild(journalRow(event));
    list.prepend(fragment);
    while (list.children.length > SHOWN_ROWS) list.lastChild.remove();
  }
  if (page.pendingHistory.length) {
    const rows = page.pendingHistory.filter((event) => event.object === page.selected).reverse();
    page.pendingHistory = [];
    const fragment = document.createDocumentFragment();
    for (const event of rows) fragment.appendChild(journalRow(event));
    el('history').prepend(fragment);
  }
}

// ------------------------------------------------------------------ stream

function connect() {
  if (page.source) page.source.close();
  const source = new EventSource('/api/stream?after=' + page.lastEventId);
  page.source = source;
  source.onopen = () => { clearTimeout(page.lostTimer); el('lost').hidden = true; };
  source.onerror = () => {
    el('lost').hidden = false;
    // The browser retries by itself with Last-Event-ID; a stream it gave up
    // (refused, say, during a restart) is opened again here.
    if (source.readyState === EventSource.CLOSED) {
      clearTimeout(page.lostTimer);
      page.lostTimer = setTimeout(reconnect, 1000);
    }
  };
  source.addEventListener('journal', (m) => liveRows(JSON.parse(m.data)));
  source.addEventListener('skipped', (m) => {
    page.skippedRows += Number(m.data) || 0;
    const note = el('skipped');
    note.textContent = Texts.get('journal.skipped', page.skippedRows);
    note.hidden = false;
  });
  source.addEventListener('states', (m) => applyStates(JSON.parse(m.data), true));
  source.addEventListener('state', (m) => applyStates(JSON.parse(m.data), false));
  source.addEventListener('health', (m) => { page.health = JSON.parse(m.data); requestDraw(); });
  source.addEventListener('reload', () => { loadJournal(false); });
}

async function reconnect() {
  const answer = await api('GET', '/api/session').catch(() => null);
  if (answer && answer.status === 401) { window.location.href = '/login.html'; return; }
  if (!answer || answer.status !== 200) { page.lostTimer = setTimeout(reconnect, 1000); return; }
  page.session = answer.data;
  connect();
}

// ------------------------------------------------------------------ details and commands

const COMMANDABLE = new Set([TYPE.sensor, TYPE.zone, TYPE.perimeter]);

function showDetailsState() {
  const o = page.objects.get(page.selected);
  if (!o) return;
  const cat = category(o.state, o.link);
  el('details-state').textContent = Texts.get('state.' + cat) + (o.state_name ? ' (' + o.state_name + ')' : '');
}

async function select(id, centre) {
  page.selected = id;
  const answer = await api('GET', '/api/object/' + id);
  if (answer.status !== 200) return;
  const d = answer.data;
  el('details').hidden = false;
  el('details-name').textContent = d.name || ('#' + d.id);
  el('details-type').textContent = Texts.get('type.' + d.type) + ' · ' + Texts.get('app.id', d.id);
  el('details-link').textContent = d.link_name;
  const o = page.objects.get(id);
  if (o) {
    o.state = d.state; o.link = d.link; o.state_name = d.state_name;
    if (o.strip) o.strip.version++;
  }
  showDetailsState();
  el('history').replaceChildren(...d.events.map(journalRow));
  const operator = page.session && page.session.role === 'operator';
  el('commands').hidden = !(operator && COMMANDABLE.has(d.type));
  el('confirm').hidden = true;
  el('outcome').textContent = '';
  if (centre) {
    const place = findPlace(id);
    const canvas = el('site');
    if (place && (place.x < 0 || place.x > canvas.clientWidth)) {
      page.view.panX += canvas.clientWidth / 3 - place.x;
    }
  }
  requestDraw();
}

let pendingCommand = null;

function askCommand(command) {
  const o = page.objects.get(page.selected);
  pendingCommand = { command, id: page.selected };
  el('confirm-text').textContent = Texts.get('details.confirm.' + command, o ? (o.name || '#' + o.id) : page.selected);
  el('confirm').hidden = false;
}

async function sendCommand() {
  el('confirm').hidden = true;
  if (!pendingCommand) return;
  const { command, id } = pendingCommand;
  pendingCommand = null;
  const outcome = el('outcome');
  const answer = await api('POST', '/api/command', { command, object_id: id }, page.session.csrf);
  if (answer.status !== 202) {
    outcome.textContent = Texts.get('outcome.error', (answer.data && answer.data.error) || answer.status);
    return;
  }
  outcome.textContent = Texts.get('outcome.sent');
  const requestId = answer.data.request;
  const started = Date.now();
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 300));
    const state = await api('GET', '/api/command/' + requestId).catch(() => null);
    if (!state || state.status !== 200) continue;
    if (state.data.outcome !== 'pending' || Date.now() - started > 30000) {
      outcome.textContent = Texts.get('outcome.' + state.data.outcome);
      outcome.dataset.outcome = state.data.outcome;
      return;
    }
    outcome.textContent = Texts.get('outcome.pending');
  }
}

// ------------------------------------------------------------------ interaction

function setUpCanvas() {
  const canvas = el('site');
  let drag = null;
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    const factor = e.deltaY < 0 ? 1.25 : 0.8;
    const rect = canvas.getBoundingClientRect();
    const mx = e.clientX - rect.left;
    const zoom = Math.min(200, Math.max(MIN_ZOOM, page.view.zoom * factor));
    page.view.panX = mx - (mx - page.view.panX) * (zoom / page.view.zoom);
    page.view.zoom = zoom;
    requestDraw();
  }, { passive: false });
  canvas.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, y: e.clientY, panX: page.view.panX, panY: page.view.panY, moved: false };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 4) drag.moved = true;
    page.view.panX = drag.panX + dx;
    page.view.panY = drag.panY + dy;
    requestDraw();
  });
  canvas.addEventListener('pointerup', (e) => {
    const wasDrag = drag && drag.moved;
    drag = null;
    if (wasDrag) return;
    const rect = canvas.getBoundingClientRect();
    const id = hitTest(e.clientX - rect.left, e.clientY - rect.top);
    if (id !== null) select(id, false);
  });
  window.addEventListener('resize', requestDraw);
}

function buildLegend() {
  const legend = el('legend');
  for (const cat of ['armed', 'partly', 'disarmed', 'alarm', 'second', 'fault', 'lost', 'unknown']) {
    const item = document.createElement('span');
    item.className = 'legend-item';
    const swatch = document.createElement('canvas');
    swatch.width = 18; swatch.height = 18;
    drawMarker(swatch.getContext('2d'), 9, 10, cat);
    const label = document.createElement('span');
    label.textContent = Texts.get('state.' + cat);
    item.append(swatch, label);
    legend.appendChild(item);
  }
}

function fitToWidth() {
  const canvas = el('site');
  const widest = Math.max(10, ...(page.layout || []).map((r) => r.width));
  page.view.zoom = Math.max(MIN_ZOOM, Math.min(30, (canvas.clientWidth - 60) / widest));
  page.view.panX = 20;
}

function setUpControls() {
  el('logout').addEventListener('click', async () => {
    await api('POST', '/api/logout', {}, page.session.csrf);
    window.location.href = '/login.html';
  });
  el('search-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const text = el('search').value.trim().toLowerCase();
    el('search-message').textContent = '';
    if (!text) return;
    if (!page.namesLoaded) {
      // A sensor's name may be the one asked for: the search waits for them.
      el('search-message').textContent = Texts.get('app.namesLoading');
      try { await (page.names || loadNames()); } catch (error) { /* searched without them */ }
      el('search-message').textContent = '';
    }
    for (const o of page.objects.values()) {
      if ((o.name || '').toLowerCase().includes(text) && o.type !== TYPE.port) {
        select(o.id, true);
        return;
      }
    }
    el('search-message').textContent = Texts.get('app.notFound');
  });
  el('filters').addEventListener('submit', (e) => {
    e.preventDefault();
    page.filters = {
      line: el('filter-line').value,
      object: el('filter-object').value.trim(),
      kind: el('filter-kind').value,
      from: platformDate(el('filter-from').value),
      to: platformDate(el('filter-to').value),
    };
    loadJournal(false);
  });
  el('more').addEventListener('click', () => loadJournal(true));
  el('details-close').addEventListener('click', () => { el('details').hidden = true; page.selected = null; requestDraw(); });
  el('arm').addEventListener('click', () => askCommand('arm'));
  el('disarm').addEventListener('click', () => askCommand('disarm'));
  el('confirm-yes').addEventListener('click', sendCommand);
  el('confirm-no').addEventListener('click', () => { el('confirm').hidden = true; pendingCommand = null; });
  const kinds = el('filter-kind');
  for (const [code, key] of [[7, 'state.alarm'], [6, 'state.second'], [18, 'state.fault'], [5, 'state.armed'], [16, 'state.disarmed'], [4, 'app.silent']]) {
    const option = document.createElement('option');
    option.value = code;
    option.textContent = Texts.get(key);
    kinds.appendChild(option);
  }
}

(async function main() {
  // The site is asked for at once: it is the longest wait, and the texts
  // and the session come meanwhile.
  const site = askSite();
  site.catch(() => {});
  await Texts.load();
  Texts.apply(document);
  const session = await api('GET', '/api/session');
  if (session.status !== 200) { window.location.href = '/login.html'; return; }
  page.session = session.data;
  el('user').textContent = page.session.user + ' (' + page.session.role + ')';
  buildLegend();
  setUpControls();
  setUpCanvas();
  await loadSite(site);
  fitToWidth();
  await loadJournal(false);
  connect();
  requestDraw();
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  loadNames();
}());
