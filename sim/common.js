// What both simulators share: their command line, their request log, and how they end.

'use strict';

const fs = require('fs');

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

module.exports = { parseArgs, recorder, endWithParent };
