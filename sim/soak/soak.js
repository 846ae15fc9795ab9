#!/usr/bin/env node
// A trading day in fast-forward: the real program in a real terminal (tmux) against a simulator,
// a seeded random trader at the keys, faults on a schedule, and the invariants judged afterwards
// from the simulator's event log, the journal and the trader's own log (checks.js).
//
//   node sim/soak/soak.js --binary PROGRAM [--broker dxtrade|ibkr] [--minutes N] [--seed N]
//                         [--out DIR] [--idle-cpu-limit PERCENT] [--quit-budget-ms MS]
//                         [--quote-ms MS] [--memory-limit PERCENT|off]
//
//   node sim/soak/soak.js --judge DIR [--idle-cpu-limit PERCENT] [--quit-budget-ms MS]
//
// Prints the seed first and each invariant as one line with its count; exits 0 only when every
// invariant holds. --judge checks a kept run's files again without running anything. The run's files (logs, journal, screens) stay in --out, or in a temporary
// directory that is removed when the run passed.

'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { parseArgs, randomSource, newYorkTime } = require('../common');
const { checkRun, memorySamples, updateKey } = require('./checks');
const { quoteLine, dialogFields, ordersTable } = require('./screen');

const args = parseArgs(process.argv);
const readJsonLines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
const judged = args.judge ? readJsonLines(path.join(args.judge, 'driver.jsonl')).find((e) => e.kind === 'start') || {} : {};
const broker = args.broker || judged.broker || 'dxtrade';
const minutes = Number(args.minutes || judged.minutes || 10);
const seed = args.seed !== undefined ? Number(args.seed) : judged.seed !== undefined ? judged.seed : Math.floor(Math.random() * 2 ** 31);
const random = randomSource(seed);
const root = path.resolve(__dirname, '../..');
const binary = path.resolve(args.binary || path.join(root, 'build/tui/kesmarin-tui'));
// --memory-limit off: not judged (under a sanitizer, whose runtime's own memory is most of it).
const limits = {
  idleCpuPercent: Number(args['idle-cpu-limit'] || 5), quitMs: Number(args['quit-budget-ms'] || 3000),
  memoryPercent: args['memory-limit'] === 'off' ? Infinity : Number(args['memory-limit'] || 10),
};
const dir = args.judge || args.out ? path.resolve(args.judge || args.out) : fs.mkdtempSync(path.join(os.tmpdir(), 'kesmarin-soak.'));
fs.mkdirSync(dir, { recursive: true });
const home = path.join(dir, 'home');
const files = {
  driver: path.join(dir, 'driver.jsonl'), events: path.join(dir, 'sim-events.jsonl'), state: path.join(dir, 'sim-state.json'),
  scenario: path.join(dir, 'scenario.json'), pid: path.join(dir, 'program.pid'), sttyBefore: path.join(dir, 'stty.before'),
  sttyAfter: path.join(dir, 'stty.after'), exit: path.join(dir, 'program.exit'), screens: path.join(dir, 'screens.txt'), debugLog: path.join(dir, 'debug.log'), journal: path.join(home, '.local/share/kesmarin/orders.db'),
};

const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (entry) => fs.appendFileSync(files.driver, JSON.stringify(Object.assign({ at: Date.now() }, entry)) + '\n');

// ---- the simulator ----

const SCENARIOS = {
  dxtrade: { file: 'sim/dxtrade/scenarios/demo.json', server: 'sim/dxtrade/server.js' },
  ibkr: { file: 'sim/tws/scenarios/demo.json', server: 'sim/tws/server.js' },
};
const login = { user: `soak-${seed}`, password: `pw-${(seed * 2654435761) >>> 0}` };

function writeScenario() {
  const scenario = JSON.parse(fs.readFileSync(path.join(root, SCENARIOS[broker].file), 'utf8'));
  scenario.autoTrade = { fillChance: 0.01, cancelChance: 0.005 };
  // The steady quote rate; a burst fault quickens it for a while, then returns to it.
  if (args['quote-ms']) scenario[broker === 'ibkr' ? 'tickIntervalMs' : 'quoteIntervalMs'] = Number(args['quote-ms']);
  if (broker === 'dxtrade') {
    scenario.maxOrders = 60;
    scenario.splitFrames = false;
    // Fills cost a commission, as TWS's do (0.005 a share, at least 1.00).
    Object.assign(scenario, { commissionPerShare: 0.005, minCommission: 1 });
  }
  // TWS's contracts open their regular session a third into the day (by the minute, as TWS
  // writes hours): the day begins pre-market, where order types and flags differ.
  if (broker === 'ibkr') {
    for (const c of scenario.contracts) c.liquidHours = regularHours(session.opensAt);
    // The orders that filled before the day began filled today, and what they bought is held.
    scenario.dayExecutionTime = `${newYorkTime(new Date())} US/Eastern`;
    for (const o of scenario.openOrders.concat(scenario.completedOrders || [])) {
      const held = scenario.positions.find((p) => p.account === o.account && p.symbol === o.symbol);
      if (held && held.position === 0 && o.filled > 0) Object.assign(held, { position: o.action === 'BUY' ? o.filled : -o.filled, avgCost: o.avgFillPrice });
    }
  }
  fs.writeFileSync(files.scenario, JSON.stringify(scenario));
  return scenario;
}

const session = { opensAt: Math.ceil((Date.now() + Math.max(60000, (minutes * 60000) / 3)) / 60000) * 60000 };

// "20270104:1031-20270104:1701": six and a half hours from `opensAt`, in New York's time.
function regularHours(opensAt) {
  const stamp = (t) => {
    const ny = newYorkTime(new Date(t)); // "20270104 10:31:00"
    return `${ny.slice(0, 8)}:${ny.slice(9, 11)}${ny.slice(12, 14)}`;
  };
  return `${stamp(opensAt)}-${stamp(opensAt + 6.5 * 3600000)}`;
}

// Account ids by the label the header shows.
function accountLabels(scenario) {
  if (broker === 'ibkr') return Object.fromEntries(scenario.accounts.map((a) => [a, a]));
  return Object.fromEntries(scenario.accounts.map((a) => [a.accountCode, String(a.id)]));
}

const sim = { child: null, port: 0, down: false, starts: 0 };

async function startSim() {
  const argv = [path.join(root, SCENARIOS[broker].server), '--scenario', files.scenario, '--port', String(sim.port),
    '--events', files.events, '--state', files.state, '--seed', String(seed + sim.starts), '--commands', '1'];
  sim.starts += 1;
  const child = childProcess.spawn(process.execPath, argv, {
    stdio: ['pipe', 'pipe', 'inherit'], env: Object.assign({}, process.env, { SIM_USERNAME: login.user, SIM_PASSWORD: login.password }),
  });
  let out = '';
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^listening (\d+)/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`the simulator ended (${code}) before it listened`)));
  });
  child.stdin.on('error', () => {});
  Object.assign(sim, { child, port, down: false });
  log({ kind: 'fault', fault: 'start', port });
}

function command(c) {
  if (sim.child && !sim.down) sim.child.stdin.write(JSON.stringify(c) + '\n');
}

function signalSim(signal) {
  try {
    process.kill(sim.child.pid, signal);
  } catch (e) {
    // already gone
  }
}

// ---- the program in tmux ----

const tmuxSocket = `kesmarin-soak-${process.pid}`;
function tmux(...argv) {
  return childProcess.execFileSync('tmux', ['-L', tmuxSocket, '-f', '/dev/null', ...argv], { encoding: 'utf8' });
}
const keys = (...k) => tmux('send-keys', '-t', 'soak', ...k);
const typed = (text) => tmux('send-keys', '-t', 'soak', '-l', text);
const screen = () => tmux('capture-pane', '-p', '-t', 'soak');
const styledScreen = () => tmux('capture-pane', '-p', '-e', '-t', 'soak');

function writeConfig() {
  const config = path.join(home, '.config/kesmarin/config.toml');
  fs.mkdirSync(path.dirname(config), { recursive: true });
  const text = broker === 'dxtrade'
    ? `[broker]\nbase_url = "http://127.0.0.1:${sim.port}"\nusername = "${login.user}"\npassword = "${login.password}"\n`
    : `[broker]\nbroker_type = "ibkr"\nbase_url = "http://127.0.0.1"\ngateway_address = "127.0.0.1:${sim.port}"\n`;
  // The debug log holds every line the status line said, with its time.
  const tui = `[tui]\ndebug_log = ${JSON.stringify(files.debugLog)}\n`;
  fs.writeFileSync(config, `${text}\n${tui}\n[risk]\nmax_quote_age_ms = ${QUOTE_AGE_LIMIT_MS}\n`, { mode: 0o600 });
}

// How old a quote may be to price an order (the program's [risk] max_quote_age_ms).
const QUOTE_AGE_LIMIT_MS = 2000;

// The terminal's size at the opening and the close of the day: the screen's buffers (the
// program's and ncurses') are a good part of its memory, so sizes are compared at the same size.
const OPENING_SIZE = [100, 30];
const terminalSize = () => tmux('display-message', '-p', '-t', 'soak', '#{window_width}x#{window_height}').trim();

// The program under a shell that notes the terminal's modes before and after it, and its pid.
function startProgram() {
  const wrapper = path.join(dir, 'run-program.sh');
  const q = (s) => `'${s.replace(/'/g, "'\\''")}'`;
  fs.writeFileSync(wrapper, [
    '#!/bin/sh',
    `stty -g > ${q(files.sttyBefore)}`,
    `HOME=${q(home)} KESMARIN_KEYRING=session keyctl session - sh -c 'echo $$ > "$1"; exec "$2"' sh ${q(files.pid)} ${q(binary)}`,
    `echo $? > ${q(files.exit)}`,
    `stty -g > ${q(files.sttyAfter)}`,
    'sleep 3600',
  ].join('\n') + '\n', { mode: 0o700 });
  tmux('new-session', '-d', '-s', 'soak', '-x', String(OPENING_SIZE[0]), '-y', String(OPENING_SIZE[1]), wrapper);
}

function programPid() {
  try {
    return Number(fs.readFileSync(files.pid, 'utf8'));
  } catch (e) {
    return 0;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return false;
  }
}

const BADGES = ['RECONNECTING', 'DISCONNECTED', 'CONNECTING', 'CONNECTED', 'STALE', 'LOST'];
let labels = {};

// The link badge and the account id the header shows.
function header(text) {
  const first = text.split('\n')[0] || '';
  const link = BADGES.find((b) => new RegExp(`\\b${b}\\b`).test(first)) || 'NONE';
  const label = Object.keys(labels).find((l) => new RegExp(`\\b${l}\\b`).test(first));
  return { link, account: label ? labels[label] : '' };
}

async function waitFor(test, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const text = screen();
    if (test(text)) return text;
    await sleep(100);
  }
  return undefined;
}

// ---- the trader ----

const RESIZES = [[80, 24], [100, 30], [160, 45], [124, 40], [90, 28]];

// The last key of an action, with the header just before and just after it (and the status line
// before it: what the action before came to), and what the trader saw when pressing it: the quote
// line, the order dialog's fields as Enter sent them, the orders table's selected row, the
// question answered.
function finalKey(action, send, { asked, onRow } = {}) {
  const shown = screen();
  const styled = styledScreen();
  const before = header(shown);
  const at = Date.now();
  send();
  const afterScreen = screen();
  const after = header(afterScreen);
  const lines = shown.trimEnd().split('\n');
  const table = ordersTable(shown, styled);
  const tableAfter = ordersTable(afterScreen);
  log({
    kind: 'action', at, action, before, after, line: lines[lines.length - 1].trim(), quote: quoteLine(shown),
    dialog: dialogFields(shown, styled), selected: table && table.selected, asked, onRow,
    orders: tableAfter && { count: tableAfter.count, ids: tableAfter.ids, above: tableAfter.above, below: tableAfter.below },
  });
}

// The question a key raised (close, flatten, cancel all, quit with working orders), if one shows:
// the text inside its box, which a long question wraps over several lines.
function question(text) {
  if (!/y\/Enter: yes/.test(text)) return undefined;
  const lines = text.split('\n');
  const top = lines.findIndex((l) => l.includes('┌ Confirm'));
  const bottom = lines.findIndex((l) => /y\/Enter: yes/.test(l));
  if (top < 0 || bottom < top) return lines.filter((l) => l.includes('?')).join(' ');
  const from = lines[top].indexOf('┌ Confirm') + 1;
  const to = lines[top].indexOf('┐', from);
  return lines.slice(top + 1, bottom).map((l) => l.slice(from, to < 0 ? undefined : to).trim()).filter(Boolean).join(' ');
}

// Leaves whatever popup shows: a question is answered no, a dialog or picker closed. Esc on the
// normal screen would open the settings, so it is pressed only where a popup offers it.
const POPUP = /┌ (Order Entry|Change Order|Switch Account|Configuration|Messages|Symbol|Short Locates) /;
function leavePopups() {
  const text = screen();
  if (question(text) !== undefined) return typed('n');
  if (POPUP.test(text)) keys('Escape');
}

// `onRow`: the key acted on the selected row (x), whose symbol the question names, rather than on
// the quote line's.
async function answerYes(action, onRow = false) {
  await sleep(200);
  const asked = question(screen());
  if (asked === undefined) return false;
  finalKey(action, () => typed('y'), { asked, onRow });
  // A close with orders against it waits for their cancels: the trader waits with it, so its
  // order is not taken for the next key's.
  await sleep(150);
  await waitFor((t) => !/waiting for \d+ cancels? to be confirmed/.test(t), 7000);
  return true;
}

async function dialogOrder() {
  const side = pick(['b', 's']);
  typed(side);
  await sleep(150);
  typed(String(between(1, 5)));
  const type = between(0, 3); // LMT, MKT, STP, STP LMT
  if (type >= 2) {
    keys('Tab', 'Tab');
    const quote = /Bid ([\d.]+)\s+Ask ([\d.]+)/.exec(screen());
    if (quote) typed((side === 'b' ? Number(quote[2]) + 0.1 : Number(quote[1]) - 0.1).toFixed(2));
    keys('Tab', 'Tab');
  } else {
    keys('Tab', 'Tab', 'Tab', 'Tab');
  }
  for (let i = 0; i < type; i++) keys('Right');
  await sleep(100);
  finalKey('dialog', () => keys('Enter'));
  await sleep(300);
  leavePopups();
}

const TRADER = [
  [12, 'buy', async () => finalKey('buy', () => typed(pick(['!', '@'])))],
  [10, 'sell', async () => finalKey('sell', () => keys(pick(['M-1', 'M-2'])))],
  [8, 'dialog', dialogOrder],
  [3, 'close_half', async () => {
    typed('C');
    await answerYes('close_half');
  }],
  [3, 'close', async () => {
    typed('X');
    await answerYes('close');
  }],
  [12, 'move', async () => typed(pick(['j', 'k', 'j', 'k', '\t']))],
  [7, 'x', async () => {
    typed('x');
    // On a position x closes, on an order it cancels: the question says which (a slow program
    // shows it late).
    await waitFor((t) => question(t) !== undefined, 2000);
    const asked = question(screen()) || '';
    await answerYes(/close/i.test(asked) ? 'close' : 'cancel', true);
  }],
  [4, 'change', async () => {
    const key = pick(['e', '+', '-']);
    if (key !== 'e') return finalKey('change', () => typed(key));
    typed('e');
    await sleep(200);
    finalKey('change', () => keys('Enter'));
    await sleep(300);
    leavePopups();
  }],
  [2, 'cancel_all', async () => {
    typed('K');
    await answerYes('cancel_all');
    await sleep(6000);
  }],
  [1, 'flatten', async () => {
    typed('F');
    await answerYes('flatten');
    await sleep(7000);
  }],
  [2, 'switch', async () => {
    typed('a');
    await sleep(200);
    typed(pick(['j', 'k']));
    finalKey('switch', () => keys('Enter'));
    await sleep(2000);
    leavePopups();
  }],
  [2, 'refresh', async () => finalKey('refresh', () => typed('r'))],
  [3, 'panel', async () => typed(pick(['l', 'w', 'g', 'l']))],
  [1, 'log', async () => {
    typed('m');
    await sleep(300);
    leavePopups();
  }],
  [2, 'resize', async () => {
    const [x, y] = pick(RESIZES);
    tmux('resize-window', '-t', 'soak', '-x', String(x), '-y', String(y));
  }],
];

function pickAction() {
  const total = TRADER.reduce((sum, [w]) => sum + w, 0);
  let roll = random() * total;
  for (const entry of TRADER) {
    roll -= entry[0];
    if (roll < 0) return entry;
  }
  return TRADER[0];
}

// ---- the program killed and started again ----

// The panels that take the orders table's place, by their titles, and the key that hides each.
const PANELS = [[/┌ Level 2\b/, 'l'], [/┌ Watchlist \(/, 'w'], [/┌ (\S+ \d+m\b|Chart )/, 'g']];

// The orders table as it stands with no popup or panel over it, at a size that shows many rows.
async function wholeOrdersTable() {
  tmux('resize-window', '-t', 'soak', '-x', '160', '-y', '45');
  for (let i = 0; i < 3; i++) {
    leavePopups();
    await sleep(300);
    const shown = screen();
    const panel = PANELS.find(([title]) => title.test(shown));
    if (panel && !/┌ Orders \(/.test(shown)) typed(panel[1]);
  }
  await sleep(1500);
  const shown = screen();
  return Object.assign(ordersTable(shown, styledScreen()), { account: header(shown).account });
}

// kill -9, then the program again on the same home and journal: once it is connected and has had
// a moment for the day's history, its orders table must be the one it showed before.
async function restartProgram() {
  hands.off = true;
  while (hands.busy) await sleep(50);
  const before = await wholeOrdersTable();
  fs.appendFileSync(files.screens, `--- before the restart\n${screen()}\n`);
  const killedAt = Date.now();
  try {
    process.kill(programPid(), 'SIGKILL');
  } catch (e) {
    // it ended by itself
  }
  log({ kind: 'fault', fault: 'programKilled' });
  await sleep(between(500, 2000));
  fs.rmSync(files.pid, { force: true });
  // The program moved the login into a session keyring that ended with it; a trader's own keyring
  // would keep it, so the configuration brings it again.
  writeConfig();
  tmux('respawn-pane', '-k', '-t', 'soak', path.join(dir, 'run-program.sh'));
  const started = await waitFor((t) => /DISCONNECTED|CONNECTED/.test(t.split('\n')[0]), 20000);
  if (started && header(started).link !== 'CONNECTED') typed('c');
  const connected = await waitFor((t) => header(t).link === 'CONNECTED', 30000);
  if (connected) log({ kind: 'fault', fault: 'programConnected' });
  else fs.appendFileSync(files.screens, `--- the program did not connect again after its restart\n${screen()}\n`);
  await sleep(4000);
  const after = connected ? await wholeOrdersTable() : undefined;
  fs.appendFileSync(files.screens, `--- after the restart at ${killedAt}\n${screen()}\n`);
  log({ kind: 'restart', killedAt, before, after, connected: !!connected });
  // The new process's memory is judged from its own first minute, at the opening size.
  hands.baselineAt = Date.now() + 60000;
  hands.off = false;
}

// ---- faults ----

const FAULTS = {
  dxtrade: ['stallShort', 'stallLong', 'kill', 'slow', 'reject', 'hangUp', 'dropHttp', 'burst', 'diskFull', 'restart'],
  ibkr: ['stallShort', 'stallLong', 'kill', 'slow', 'reject', 'notice', 'burst', 'diskFull', 'restart'],
};
const fault = { active: false };
// The trader's hands are off the keys while it is set (a restart of the program).
// An action or a restart under way holds them (busy); the memory baseline is taken at baselineAt.
const hands = { off: false, busy: false, baselineAt: 0 };

async function injectFault(name) {
  fault.active = true;
  log({ kind: 'fault', fault: name });
  switch (name) {
    case 'stallShort':
    case 'stallLong': {
      signalSim('SIGSTOP');
      log({ kind: 'fault', fault: 'stop' });
      await sleep(name === 'stallShort' ? between(1500, 3500) : between(15000, 24000));
      signalSim('SIGCONT');
      log({ kind: 'fault', fault: 'cont' });
      break;
    }
    case 'kill':
      sim.down = true;
      signalSim('SIGKILL');
      log({ kind: 'fault', fault: 'kill' });
      await sleep(between(1000, 4000));
      await startSim();
      break;
    case 'slow':
      command({ slow: between(1500, 7000) });
      await sleep(between(5000, 10000));
      command({ slow: 0 });
      break;
    case 'reject':
      command({ reject: between(1, 3) });
      await sleep(3000);
      break;
    case 'hangUp':
      command({ hangUp: 1 });
      await sleep(3000);
      break;
    case 'dropHttp':
      command({ dropHttp: true });
      break;
    case 'notice':
      command({ notice: 1100 });
      await sleep(between(2000, 8000));
      command({ notice: pick([1101, 1102]) });
      break;
    case 'burst':
      command({ quoteIntervalMs: pick([10, 20, 50]) });
      await sleep(between(2000, 5000));
      command({ quoteIntervalMs: 0 });
      break;
    case 'restart':
      await restartProgram();
      break;
    case 'diskFull': {
      // Files may not grow: the journal's writes fail as on a full disk.
      const limit = (value) => childProcess.spawnSync('prlimit', ['--pid', String(programPid()), `--fsize=${value}:`]);
      limit(0);
      await sleep(between(4000, 10000));
      limit('unlimited');
      break;
    }
    default:
      break;
  }
  log({ kind: 'fault', fault: `${name} over` });
  fault.active = false;
}

async function faultLoop(until) {
  let order = [];
  while (Date.now() < until) {
    await sleep(between(6000, 14000));
    if (Date.now() >= until) break;
    if (!order.length) order = FAULTS[broker].slice().sort(() => random() - 0.5);
    while (idle.active) await sleep(100);
    await injectFault(order.shift());
  }
}

// ---- the orders table after what the simulator did ----

// Each order the simulator listed and each fill it made is followed, a moment later, by a look at
// the orders table: the newest order must be in view by then unless the trader scrolled away.
const TABLE_LOOK_AFTER_MS = 1500;

async function tableLoop(until) {
  let read = 0;
  let partial = '';
  const due = [];
  const seen = new Set();
  while (Date.now() < until) {
    await sleep(250);
    if (fs.existsSync(files.events)) {
      const fd = fs.openSync(files.events, 'r');
      const chunk = Buffer.alloc(Math.max(0, fs.fstatSync(fd).size - read));
      read += fs.readSync(fd, chunk, 0, chunk.length, read);
      fs.closeSync(fd);
      const lines = (partial + chunk.toString('utf8')).split('\n');
      partial = lines.pop();
      for (const line of lines.filter(Boolean)) {
        const e = JSON.parse(line);
        // An order is looked for once the simulator first listed it (a slow simulator takes an
        // order it has read only later), a fill once it was made.
        const listed = e.event === 'sent' && !seen.has(`${e.account}|${e.id}`);
        if (listed) seen.add(`${e.account}|${e.id}`);
        if (listed || e.event === 'fill') {
          due.push({ at: e.at + TABLE_LOOK_AFTER_MS, event: { event: listed ? 'order' : 'fill', id: e.id, account: e.account, at: e.at } });
        }
      }
    }
    const now = Date.now();
    const ready = due.filter((d) => d.at <= now);
    if (!ready.length || !alive(programPid())) continue;
    due.splice(0, ready.length);
    const shown = screen();
    const popup = question(shown) !== undefined || POPUP.test(shown);
    log({ kind: 'table', events: ready.map((d) => d.event), header: header(shown), popup, table: ordersTable(shown, styledScreen()) });
  }
}

// ---- measurements ----

const idle = { active: false };

const clockTicks = Number(childProcess.execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// The CPU time the process has used, user and system.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicks;
}

function statusKb(pid, field) {
  const m = new RegExp(`${field}:\\s+(\\d+)`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// The resident size, and how much of it is the heap (anon) and mapped files (the program's and
// its libraries' code, faulted in as paths are first taken).
function rssSample(pid) {
  return { kb: statusKb(pid, 'VmRSS'), anonKb: statusKb(pid, 'RssAnon'), fileKb: statusKb(pid, 'RssFile') };
}

async function memoryLoop(until) {
  while (Date.now() < until) {
    const pid = programPid();
    if (alive(pid)) log({ kind: 'rss', pid, ...rssSample(pid), size: terminalSize() });
    await sleep(5000);
  }
}

// Five seconds without keys or faults, once the link is live: the program's share of a core.
async function idleWindow() {
  while (fault.active) await sleep(100);
  idle.active = true;
  if (await waitFor((t) => header(t).link === 'CONNECTED', 30000)) {
    await sleep(2000);
    const pid = programPid();
    const from = cpuMs(pid);
    const start = Date.now();
    await sleep(5000);
    log({ kind: 'idle', ms: Date.now() - start, cpuMs: cpuMs(pid) - from });
  }
  idle.active = false;
}

// After the first minute the window goes back to its opening size for one memory sample: the
// growth is judged against it at the same size as the last sample, whatever sizes the day picks.
async function baselineSample() {
  tmux('resize-window', '-t', 'soak', '-x', String(OPENING_SIZE[0]), '-y', String(OPENING_SIZE[1]));
  await sleep(2000);
  const pid = programPid();
  if (alive(pid)) log({ kind: 'rss', pid, ...rssSample(pid), size: terminalSize() });
}

async function traderLoop(until) {
  let nextIdle = Date.now() + 20000;
  hands.baselineAt = Date.now() + 60000;
  while (Date.now() < until && (hands.off || alive(programPid()))) {
    while (hands.off) await sleep(100);
    hands.busy = true;
    if (hands.baselineAt && Date.now() >= hands.baselineAt) {
      hands.baselineAt = 0;
      await baselineSample();
    } else if (Date.now() >= nextIdle) {
      await idleWindow();
      nextIdle = Date.now() + between(15000, 30000);
    } else {
      const [, , act] = pickAction();
      leavePopups();
      await act();
      await sleep(between(150, 1200));
    }
    hands.busy = false;
  }
}

// ---- the end ----

const readText = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() : '');

async function quit() {
  const pid = programPid();
  if (!alive(pid)) {
    const code = readText(files.exit) || '?';
    log({ kind: 'quit', exited: true, endedEarly: true, code, ms: 0, sttyRestored: true, alternateScreen: false, saidUnwritten: 0 });
    fs.appendFileSync(files.screens, `--- the program ended by itself (exit ${code})\n${screen()}\n`);
    return;
  }
  leavePopups();
  await sleep(200);
  leavePopups();
  await sleep(200);
  let at = Date.now();
  typed('q');
  await sleep(300);
  if (alive(pid) && /quit/i.test(question(screen()) || '')) {
    at = Date.now();
    typed('y');
  }
  while (alive(pid) && Date.now() - at < limits.quitMs + 5000) await sleep(20);
  const ms = Date.now() - at;
  const exited = !alive(pid);
  await sleep(300);
  const after = screen();
  const unwritten = /did not record the last (\d+) order updates/.exec(after);
  const entry = {
    kind: 'quit', exited, code: readText(files.exit), ms, sttyRestored: readText(files.sttyBefore) !== '' && readText(files.sttyBefore) === readText(files.sttyAfter),
    alternateScreen: tmux('display-message', '-p', '-t', 'soak', '#{alternate_on}').trim() === '1',
    saidUnwritten: unwritten ? Number(unwritten[1]) : 0,
  };
  log(entry);
  fs.appendFileSync(files.screens, `--- after the quit\n${after}\n`);
}

function readJournal() {
  if (!fs.existsSync(files.journal)) return [];
  const out = childProcess.execFileSync('sqlite3', ['-json', `file:${files.journal}?mode=ro`,
    'SELECT DISTINCT account_id, order_id, version, status, filled_quantity FROM orders'], { encoding: 'utf8', maxBuffer: 1 << 30 });
  return out.trim() ? JSON.parse(out) : [];
}

function report(results, driver, simEvents) {
  const rss = memorySamples(driver);
  const updates = new Set(simEvents.filter((e) => e.event === 'sent').map((e) => updateKey(broker, e))).size;
  const orders = simEvents.filter((e) => e.event === 'order' || e.event === 'close').length;
  const actions = driver.filter((e) => e.kind === 'action').length;
  const faults = driver.filter((e) => e.kind === 'fault' && FAULTS[broker].includes(e.fault)).length;
  console.log(`soak ${broker}: ${minutes} min, seed ${seed}: ${actions} trader actions, ${orders} orders reached the simulator, ` +
    `${faults} faults, ${updates} order updates sent, ${simEvents.filter((e) => e.event === 'fill').length} fills`);
  if (rss.length) {
    const mb = (kb) => (kb / 1024).toFixed(1);
    const [first, last] = [rss[0], rss[rss.length - 1]];
    const parts = first.anonKb === undefined ? ''
      : ` (heap and other anonymous ${mb(first.anonKb)} → ${mb(last.anonKb)} MB, mapped files ${mb(first.fileKb)} → ${mb(last.fileKb)} MB)`;
    console.log(`memory: ${mb(first.kb)} MB after the first minute, ${mb(last.kb)} MB at the end${parts}`);
  }
  for (const r of results) {
    console.log(`${r.ok ? 'ok  ' : 'FAIL'} ${r.name}: ${r.value}`);
    if (!r.ok) for (const d of r.detail.slice(0, 8)) console.log(`       ${d}`);
  }
}

function cleanup() {
  try {
    tmux('kill-server');
  } catch (e) {
    // not running
  }
  if (sim.child) {
    signalSim('SIGCONT');
    signalSim('SIGKILL');
  }
}

async function main() {
  console.log(`soak ${broker}: seed ${seed}, ${minutes} min, files in ${dir}`);
  if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}`);
  labels = accountLabels(writeScenario());
  await startSim();
  writeConfig();
  log({ kind: 'start', seed, broker, minutes, size: OPENING_SIZE.join('x'), quoteAgeLimitMs: QUOTE_AGE_LIMIT_MS,
    sessionOpensAt: broker === 'ibkr' ? session.opensAt : undefined });
  startProgram();
  if (!(await waitFor((t) => /DISCONNECTED|CONNECTED/.test(t.split('\n')[0]), 20000))) throw new Error('the program did not start');
  typed('c');
  if (!(await waitFor((t) => header(t).link === 'CONNECTED', 30000))) throw new Error(`the program did not connect:\n${screen()}`);
  log({ kind: 'connected' });
  const until = Date.now() + minutes * 60000;
  await Promise.all([traderLoop(until), faultLoop(until), memoryLoop(until), tableLoop(until)]);
  // The day ends with the simulator running and the link back, so the last updates can land.
  if (sim.down) await startSim();
  signalSim('SIGCONT');
  command({ slow: 0 });
  await waitFor((t) => header(t).link === 'CONNECTED', 45000);
  tmux('resize-window', '-t', 'soak', '-x', String(OPENING_SIZE[0]), '-y', String(OPENING_SIZE[1]));
  await sleep(2000);
  if (alive(programPid())) log({ kind: 'rss', pid: programPid(), ...rssSample(programPid()), size: terminalSize() });
  fs.appendFileSync(files.screens, `--- at the end\n${screen()}\n`);
  await quit();
  return judge();
}

// The day's report from the journal, in JSON, reckoned at average cost as the simulators' books
// are; absent when the program could not make one.
function readReport() {
  if (!fs.existsSync(files.journal)) return undefined;
  const run = childProcess.spawnSync(binary, ['report', '--json', '--tz', 'UTC', '--cost', 'average', '--journal', files.journal],
    { encoding: 'utf8', env: Object.assign({}, process.env, { HOME: home }), maxBuffer: 1 << 30 });
  fs.writeFileSync(path.join(dir, 'report.json'), run.stdout || '');
  if (run.status !== 0) return { error: `report exited ${run.status}: ${(run.stderr || '').trim()}` };
  return { rows: JSON.parse(run.stdout) };
}

// What each account held when the simulator's day began, by "account|symbol": quantity and cost.
function startPositions() {
  if (!fs.existsSync(files.scenario)) return {};
  const scenario = JSON.parse(fs.readFileSync(files.scenario, 'utf8'));
  const out = {};
  if (broker === 'ibkr') {
    for (const p of scenario.positions || []) out[`${p.account}|${p.symbol}`] = { quantity: p.position, cost: p.position * p.avgCost };
  } else {
    for (const [account, list] of Object.entries(scenario.positions || {})) {
      for (const p of list) {
        const symbol = p.symbol || (p.positionKey || {}).positionCode;
        out[`${account}|${symbol}`] = { quantity: p.quantity, cost: p.cost !== undefined ? p.cost : p.quantity * p.costBasis };
      }
    }
  }
  return out;
}

// What the status line said, from the debug log: "said 2027-01-04T14:30:01.123Z Order 1012 filled …".
function readSaid() {
  return readText(files.debugLog).split('\n').map((l) => /^said (\S+) (.*)$/.exec(l)).filter(Boolean)
    .map((m) => ({ at: Date.parse(m[1]), text: m[2] }));
}

// The invariants of the run whose files are in `dir`.
function judge() {
  if (!Object.keys(labels).length && fs.existsSync(files.scenario)) labels = accountLabels(JSON.parse(fs.readFileSync(files.scenario, 'utf8')));
  const driver = readJsonLines(files.driver);
  const simEvents = readJsonLines(files.events);
  const results = checkRun({ broker, driver, sim: simEvents, journal: readJournal(), said: readSaid(), report: readReport(), labels,
    startPositions: startPositions(), limits });
  report(results, driver, simEvents);
  return results.every((r) => r.ok);
}

process.on('SIGINT', () => {
  cleanup();
  process.exit(130);
});
(args.judge ? Promise.resolve().then(judge) : main()).then((passed) => {
  if (!args.judge) cleanup();
  if (passed && !args.out && !args.judge) fs.rmSync(dir, { recursive: true, force: true });
  else console.log(`the run's files: ${dir}`);
  process.exit(passed ? 0 : 1);
}, (e) => {
  cleanup();
  console.error(`soak: ${e.message}\nthe run's files: ${dir}`);
  process.exit(1);
});
