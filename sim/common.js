// What both simulators share: their command line, their request log, how they end, and what the
// soak asks of them (a seeded random source, an event log, commands on stdin, state that
// survives a restart).

'use strict';

const fs = require('fs');
const readline = require('readline');

// "--name value" pairs into { name: value }.
function parseArgs(argv) {
  const out = {};
  for (let i = 2; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

// Appends one JSON line per entry to `path`; does nothing without a path.
function recorder(path) {
  return (entry) => {
    if (path) fs.appendFileSync(path, JSON.stringify(entry) + '\n');
  };
}

// Ends the process on SIGTERM and, with --exit-with-stdin, when stdin ends: under a test runner
// stdin is a pipe from the test, and its end (the test is gone, however it ended) must end the
// simulator, which would otherwise keep the runner's output pipe open.
function endWithParent(args) {
  process.on('SIGTERM', () => process.exit(0));
  if (args['exit-with-stdin']) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
  }
}

// Numbers in [0, 1) from a 32-bit seed (mulberry32): the same seed, the same numbers. Without a
// seed, Math.random.
function randomSource(seed) {
  if (seed === undefined) return Math.random;
  let a = Number(seed) >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The event log the soak checks (--events FILE): what reached the simulator and what it sent, one
// JSON line each with its time in ms.
function eventLog(path) {
  const write = recorder(path);
  return (event, fields) => write(Object.assign({ at: Date.now(), event }, fields));
}

// Commands on stdin (--commands 1), one JSON object a line, handed to `handle`; a line that is not
// JSON is ignored.
function readCommands(args, handle) {
  if (!args.commands) return;
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    let command;
    try {
      command = JSON.parse(line);
    } catch (e) {
      return;
    }
    handle(command);
  });
}

// State kept in --state FILE, so a simulator killed and started again carries on with the same
// orders and positions: `load()` the saved object (undefined without one), `save(object)` replaces
// the file in one step.
function stateFile(path) {
  return {
    load() {
      if (!path || !fs.existsSync(path)) return undefined;
      return JSON.parse(fs.readFileSync(path, 'utf8'));
    },
    save(state) {
      if (!path) return;
      fs.writeFileSync(`${path}.new`, JSON.stringify(state));
      fs.renameSync(`${path}.new`, path);
    },
  };
}

// "20261215 09:30:00": the date and time in New York, as TWS writes exchange times.
function newYorkTime(date) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-US', {
    timeZone: 'America/New_York', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit',
    second: '2-digit', hourCycle: 'h23',
  }).formatToParts(date).map((p) => [p.type, p.value]));
  return `${parts.year}${parts.month}${parts.day} ${parts.hour}:${parts.minute}:${parts.second}`;
}

module.exports = { parseArgs, recorder, endWithParent, randomSource, eventLog, readCommands, stateFile, newYorkTime };
