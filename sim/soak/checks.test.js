// The soak's invariants on small hand-made runs: a clean run passes every one, and each broken run
// fails exactly the invariant it breaks.

'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { checkRun } = require('./checks');

const live = { link: 'CONNECTED', account: '1001' };
const stale = { link: 'STALE', account: '1001' };
const lost = { link: 'RECONNECTING', account: '1001' };

function action(at, name, before = live, after = before, quote = { symbol: 'AAPL', ageS: 0 }) {
  return { kind: 'action', at, action: name, before, after, quote };
}

// A minute and a half: a buy that fills, a close of it, a quiet window, a clean quit.
function cleanRun() {
  return {
    broker: 'dxtrade',
    driver: [
      { kind: 'start', at: 0 },
      action(1000, 'buy'),
      action(5000, 'close'),
      { kind: 'fault', at: 6000, fault: 'stop' },
      { kind: 'fault', at: 8000, fault: 'cont' },
      { kind: 'rss', at: 61000, kb: 20000 },
      { kind: 'rss', at: 90000, kb: 20500 },
      { kind: 'idle', at: 70000, ms: 5000, cpuMs: 10 },
      { kind: 'quit', at: 91000, exited: true, code: '0', ms: 400, sttyRestored: true, alternateScreen: false, saidUnwritten: 0 },
    ],
    sim: [
      { event: 'order', at: 1040, account: '1001', ref: 'gwt-1', id: '9000', symbol: 'AAPL' },
      { event: 'sent', at: 1041, account: '1001', id: '9000', version: 1, status: 'WORKING', filled: 0 },
      { event: 'fill', at: 1500, account: '1001', id: '9000', symbol: 'AAPL', before: 0, after: 1, close: false, price: 187.18, shares: 1 },
      { event: 'sent', at: 1501, account: '1001', id: '9000', version: 2, status: 'COMPLETED', filled: 1 },
      { event: 'close', at: 5030, account: '1001', id: '9001', symbol: 'AAPL' },
      { event: 'fill', at: 5031, account: '1001', id: '9001', symbol: 'AAPL', before: 1, after: 0, close: true, price: 187.2, shares: 1, realized: 0.02 },
      { event: 'sent', at: 5032, account: '1001', id: '9001', version: 2, status: 'COMPLETED', filled: 1 },
    ],
    journal: [
      { order_id: '9000', version: 1 }, { order_id: '9000', version: 2 }, { order_id: '9001', version: 2 },
    ],
    report: { rows: [{ record: 'symbol', account: '1001', symbol: 'AAPL', bought: 1, sold: 1, realized_pnl: 0.02, open_quantity: 0 }] },
    said: [
      { at: 1600, text: 'Order 9000 filled 1 @ 187.18' }, { at: 5300, text: 'Order 9001 filled 1 @ 187.20 — close of AAPL' },
    ],
  };
}

// A look at the orders table `at`, after the orders `ids` reached the simulator, showing `rows`.
function look(at, ids, rows, extra = {}) {
  return Object.assign({ kind: 'table', at, events: ids.map((id) => ({ event: 'order', id, account: '1001', at: at - 1500 })),
    header: live, table: { count: rows.length, ids: rows, rows: {}, above: 0, below: 0 } }, extra);
}

// The orders table before and after a restart of the program.
function restart(at, before, after) {
  const table = (rows) => ({ count: Object.keys(rows).length, ids: Object.keys(rows), rows, above: 0, below: 0 });
  return { kind: 'restart', at, killedAt: at - 9000, before: table(before), after: table(after), connected: true };
}

function failing(run) {
  return checkRun(run).filter((c) => !c.ok).map((c) => c.name);
}

test('a clean run holds every invariant', () => {
  const results = checkRun(cleanRun());
  assert.deepStrictEqual(results.filter((c) => !c.ok), []);
  assert.strictEqual(results.length, 21);
});

// Each case breaks one invariant once; only that one fails.
const cases = [
  ['an order while the screen said RECONNECTING', 'orders sent while the link was not live', (r) => {
    r.driver[1] = action(1000, 'buy', lost);
  }],
  ['a new order while STALE (a close would pass)', 'orders sent while the link was not live', (r) => {
    r.driver[1] = action(1000, 'buy', stale);
    r.driver[2] = action(5000, 'close', stale);
  }],
  ['the same client reference twice', 'orders sent twice', (r) => {
    r.driver.push(action(2000, 'sell'));
    r.sim.push({ event: 'order', at: 2040, account: '1001', ref: 'gwt-1', id: '9002', symbol: 'AAPL' });
  }],
  ['two orders for one key', 'orders sent twice', (r) => {
    r.sim.push({ event: 'order', at: 1200, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL' });
  }],
  ['an order 1.5 s after its key, the simulator running', 'orders sent more than 1 s after their key', (r) => {
    r.sim[0].at = 2500;
  }],
  ['an order for the other account', 'orders for another account than the one on screen', (r) => {
    r.sim[0].account = '1002';
  }],
  ['an order with no key before it', 'orders without a key', (r) => {
    r.sim.unshift({ event: 'order', at: 500, account: '1001', ref: 'gwt-0', id: '8999', symbol: 'AAPL' });
  }],
  ['half of 101 shares sold as 50.5', 'orders for a fraction of a share', (r) => {
    r.sim[0].quantity = 50.5;
  }],
  ['a dialog order for NVDA that reached the simulator as AAPL', 'orders for another symbol than the screen showed', (r) => {
    r.driver[1] = Object.assign(action(1000, 'dialog'), { dialog: { symbol: 'NVDA', side: 'BUY', type: 'LMT', quantity: 1 } });
  }],
  ['a hotkey on TSLA that bought AAPL', 'orders for another symbol than the screen showed', (r) => {
    r.driver[1].quote = { symbol: 'TSLA', ageS: 0 };
  }],
  ['x on the TSLA row asked about TSLA and closed AAPL', 'orders for another symbol than the screen showed', (r) => {
    Object.assign(r.driver[2], { quote: { symbol: 'TSLA', ageS: 0 }, onRow: true, asked: 'Sell 1 TSLA on 1001 to close?' });
  }],
  ['a buy priced off a quote a minute old', 'orders priced off a quote older than the limit', (r) => {
    r.sim[0].quoteAgeMs = 60000;
  }],
  ['a sell keyed after a buy that reached the simulator first', 'orders out of the order of their keys', (r) => {
    r.driver.push(action(2000, 'buy'), action(2300, 'sell', live, live, { symbol: 'TSLA', ageS: 0 }));
    r.sim.push({ event: 'order', at: 2320, account: '1001', ref: 'gwt-3', id: '9003', symbol: 'TSLA', side: 'SELL' },
      { event: 'order', at: 2350, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL', side: 'BUY' });
  }],
  ['a TWS change that doubled the total', 'changes that altered more than the price', (r) => {
    r.broker = 'ibkr';
    r.sim = r.sim.map((e) => (e.event === 'sent' ? Object.assign({}, e, { status: e.status === 'WORKING' ? 'Submitted' : 'Filled' }) : e));
    r.journal = [
      { order_id: '9000', status: 'WORKING', filled_quantity: 0 }, { order_id: '9000', status: 'FILLED', filled_quantity: 1 },
      { order_id: '9001', status: 'FILLED', filled_quantity: 1 },
    ];
    r.sim[0].quantity = 10;
    r.driver.push(action(1200, 'change'));
    r.sim.splice(1, 0, { event: 'modify', at: 1240, account: '1001', ref: 'gwt-1', id: '9000', symbol: 'AAPL', quantity: 20 });
  }],
  ['a DXtrade replace that placed a sell for a buy', 'changes that altered more than the price', (r) => {
    r.sim[0].side = 'BUY';
    r.sim[0].quantity = 1;
    r.driver.push(Object.assign(action(1200, 'change'), { selected: { id: '9000', symbol: 'AAPL', side: 'BUY', quantity: 1 } }));
    r.sim.splice(2, 0, { event: 'order', at: 1240, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL', side: 'SELL', quantity: 1 });
  }],
  ['a stop-out never said', 'fills, cancels and rejections not said within 2 s', (r) => {
    r.said.pop();
  }],
  ['a fill said 3 s after it was sent, the link up', 'fills, cancels and rejections not said within 2 s', (r) => {
    r.said[0].at = 4600;
  }],
  ['a fill said again after a reconnect', 'order ends said twice', (r) => {
    r.said.push({ at: 20000, text: 'Order 9000 filled 1 @ 187.18' });
  }],
  ['the newest order above the view, no marker', 'newest orders out of view', (r) => {
    r.driver.push(look(2540, ['9000'], ['8990', '8991']));
  }],
  ['a restart that lost the day\'s P&L of a filled order', 'orders table changed by a restart', (r) => {
    r.driver.push(restart(40000, { 9000: ['9000', 'AAPL', 'BUY', 'FILLED', '+0.24', '14:30:01'] },
      { 9000: ['9000', 'AAPL', 'BUY', 'FILLED', '14:31:10'] }));
  }],
  ['a report that realised 18.65 where the books lost 66.30', 'report differs from the simulator\'s books', (r) => {
    r.sim[5].price = 120.88; // 66.30 under the buy's 187.18
    r.report.rows[0].realized_pnl = 18.65;
  }],
  ['a report whose net left out the 1.00 commission charged on the close', 'report differs from the simulator\'s books', (r) => {
    r.sim[5].commission = 1;
    Object.assign(r.report.rows[0], { commission: null, net_pnl: 0.02 });
  }],
  ['a report whose net left out the morning\'s commission', 'report differs from the simulator\'s books', (r) => {
    r.sim.unshift({ event: 'dayExecution', at: 0, account: '1001', symbol: 'AAPL', id: '8990', shares: 1, price: 187, commission: 1 });
    Object.assign(r.report.rows[0], { commission: 0, net_pnl: 0.02 });
  }],
  ['a report with a TSLA long the account does not have', 'report differs from the simulator\'s books', (r) => {
    r.report.rows.push({ record: 'symbol', account: '1001', symbol: 'TSLA', bought: 50, sold: 0, realized_pnl: 0, open_quantity: 50 });
  }],
  ['a report that ends the day short 1 AAPL', 'report differs from the simulator\'s books', (r) => {
    r.report.rows[0].open_quantity = -1;
  }],
  ['a market buy sent before the open, nobody asked', 'orders before the open without their outside-hours terms', (r) => {
    r.driver[0].sessionOpensAt = 3000;
    r.sim[0].type = 'MKT';
  }],
  ['a hotkey limit before the open that may not fill there', 'orders before the open without their outside-hours terms', (r) => {
    r.driver[0].sessionOpensAt = 3000;
    Object.assign(r.sim[0], { type: 'LMT', outsideRth: false });
  }],
  ['an update missing from the journal', 'order updates not in the journal', (r) => {
    r.journal.pop();
  }],
  ['a close that takes the position through zero', 'positions closed twice', (r) => {
    r.sim[5] = Object.assign({}, r.sim[5], { before: 1, after: -1 });
    r.report.rows[0].open_quantity = -1;
  }],
  ['memory 15 % up after the first minute', 'memory growth after the first minute (%)', (r) => {
    r.driver[6].kb = 23000;
  }],
  ['an idle window at 8 % of a core', 'idle CPU, highest share of a core (%)', (r) => {
    r.driver[7].cpuMs = 400;
  }],
  ['terminal modes left changed', 'terminal restored and quit within the budget', (r) => {
    r.driver[8].sttyRestored = false;
  }],
  ['a quit that ends with status 23 (a sanitizer\'s report)', 'terminal restored and quit within the budget', (r) => {
    r.driver[8].code = '23';
  }],
];

for (const [what, broken, breakIt] of cases) {
  test(`${what}: fails "${broken}" only`, () => {
    const run = cleanRun();
    breakIt(run);
    assert.deepStrictEqual(failing(run), [broken]);
  });
}

test('what is excused: an order held up by a stopped simulator, updates sent at a kill, to a left connection or said unwritten', () => {
  const late = cleanRun();
  late.sim[4].at = 7900; // the close reached the simulator only when it was continued
  assert.deepStrictEqual(failing(late), []);

  const killed = cleanRun();
  killed.driver.push({ kind: 'fault', at: 5500, fault: 'kill' });
  killed.journal.pop();
  assert.deepStrictEqual(failing(killed), []);

  // The program left connection 1 during the stop; continued, the simulator wrote to it once more
  // before it read the close.
  const left = cleanRun();
  left.sim.push({ event: 'sent', at: 8010, account: '1001', id: '9002', version: 1, status: 'WORKING', filled: 0, session: 1 },
    { event: 'closed', at: 8012, session: 1 });
  assert.deepStrictEqual(failing(left), []);
  // The same update on the connection that stays is the program's to journal.
  left.sim[left.sim.length - 2].session = 2;
  assert.deepStrictEqual(failing(left), ['order updates not in the journal']);

  const said = cleanRun();
  said.journal.pop();
  said.driver[8].saidUnwritten = 1;
  assert.deepStrictEqual(failing(said), []);
});

test('a close that waits for its cancels is not taken for a later key\'s order', () => {
  // The close reaches the simulator 2 s after its key; meanwhile a buy was refused and a sell sent
  // its own order.
  const run = cleanRun();
  run.driver.splice(3, 2, action(5500, 'buy'), action(6200, 'sell')); // and the simulator never stopped
  run.sim[4].at = 7000;
  run.sim.splice(4, 0, { event: 'order', at: 6230, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL' });
  assert.deepStrictEqual(failing(run), []);

  // A buy that is itself 1.5 s late is still late, a close before it or not.
  run.sim[4].at = 7700;
  assert.deepStrictEqual(failing(run), ['orders sent more than 1 s after their key']);
});

test('what the screen excuses: an old quote said yes to, a replace priced off its order, keys in order', () => {
  // Before the open: a limit that may fill outside regular hours, a market close said yes to.
  const early = cleanRun();
  early.driver[0].sessionOpensAt = 9000;
  Object.assign(early.sim[0], { type: 'LMT', outsideRth: true });
  early.driver[2].asked = 'Sell 1 AAPL on 1001 to close? — outside regular hours MKT orders are held until the open on most venues';
  Object.assign(early.sim[4], { event: 'order', type: 'MKT' }); // TWS closes with a market order
  assert.deepStrictEqual(failing(early), []);
  early.driver[2].asked = 'Sell 1 AAPL on 1001 to close?';
  assert.deepStrictEqual(failing(early), ['orders before the open without their outside-hours terms']);

  const asked = cleanRun();
  asked.sim[0].quoteAgeMs = 60000;
  asked.driver[1].asked = 'AAPL\'s quote is 60 s old: send at 187.18?';
  assert.deepStrictEqual(failing(asked), []);

  // x closes the row it is on, which the question names, whatever the quote line shows.
  const row = cleanRun();
  Object.assign(row.driver[2], { quote: { symbol: 'TSLA', ageS: 0 }, onRow: true, asked: 'Sell 1 AAPL on 1001 to close?' });
  assert.deepStrictEqual(failing(row), []);

  // A buy and then a sell, arriving in their order, each of the symbol it showed; and a stop of
  // the simulator that held the buy's quote back for as long as it was stopped.
  const keyed = cleanRun();
  keyed.driver.push(action(2000, 'buy'), action(2300, 'sell', live, live, { symbol: 'TSLA', ageS: 0 }));
  keyed.sim.push({ event: 'order', at: 2320, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL', side: 'BUY', quoteAgeMs: 300 },
    { event: 'order', at: 2350, account: '1001', ref: 'gwt-3', id: '9003', symbol: 'TSLA', side: 'SELL', quoteAgeMs: 40 });
  assert.deepStrictEqual(failing(keyed), []);

  const replaced = cleanRun();
  replaced.driver.push(Object.assign(action(1200, 'change'), { selected: { id: '9000', symbol: 'AAPL', side: 'BUY', quantity: 1 } }));
  replaced.sim.splice(2, 0, { event: 'order', at: 1240, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL', side: 'BUY', quantity: 1, quoteAgeMs: 90000 });
  assert.deepStrictEqual(failing(replaced), []);
});

test('what the screen excuses: a table scrolled away, covered or of another account; a fill the reconnect brought', () => {
  const run = cleanRun();
  run.driver.push(look(2540, ['9000'], ['8990'], { table: { count: 9, ids: ['8990'], rows: {}, above: 3, below: 0 } }),
    look(2600, ['9000'], ['8990'], { popup: true }), look(2700, ['9000'], ['8990'], { header: { link: 'CONNECTED', account: '1002' } }),
    look(2800, ['9000'], ['8990'], { table: undefined }), look(2900, ['9001', '9000'], ['9000']));
  assert.deepStrictEqual(failing(run), [], 'the newest of a look is judged, not the one it pushed out');

  // The fill was sent during a stall; the program heard of it with the reconnect's lists, 9 s on.
  // Said while files could not grow, the line never reached the debug log.
  const full = cleanRun();
  full.driver.push({ kind: 'fault', at: 1000, fault: 'diskFull' }, { kind: 'fault', at: 8000, fault: 'diskFull over' });
  full.said.pop();
  assert.deepStrictEqual(failing(full), []);

  const stalled = cleanRun();
  stalled.driver.push({ kind: 'fault', at: 1400, fault: 'stallShort' }, { kind: 'fault', at: 3000, fault: 'stallShort over' });
  stalled.said[0].at = 10500;
  assert.deepStrictEqual(failing(stalled), []);

  // What ended before the day's first connect is history; a restart's rows equal, or changed by
  // the simulator meanwhile.
  const history = cleanRun();
  history.driver.splice(1, 0, { kind: 'connected', at: 800 });
  history.sim.unshift({ event: 'sent', at: 300, account: '1001', id: '8000', version: 3, status: 'COMPLETED', filled: 10 });
  history.driver.push(restart(40000, { 9000: ['9000', 'FILLED', '+0.24'], 9001: ['9001', 'WORKING'] },
    { 9000: ['9000', 'FILLED', '+0.24'], 9001: ['9001', 'FILLED'] }));
  history.sim.push({ event: 'sent', at: 35000, account: '1001', id: '9001', version: 3, status: 'COMPLETED', filled: 1 });
  history.said.push({ at: 40100, text: 'Order 9001 filled 1 @ 187.30' });
  history.journal.push({ order_id: '8000', version: 3 }, { order_id: '9001', version: 3 });
  assert.deepStrictEqual(failing(history), []);
});

test('memory is compared at the terminal\'s opening size', () => {
  // After the first minute the terminal was larger for a while: that sample is not the reference.
  const run = cleanRun();
  run.driver[0].size = '100x30';
  run.driver.splice(5, 2, { kind: 'rss', at: 61000, kb: 19000, size: '160x45' }, { kind: 'rss', at: 70000, kb: 20000, size: '100x30' },
    { kind: 'rss', at: 90000, kb: 21500, size: '100x30' });
  assert.deepStrictEqual(failing(run), []);
  run.driver[7].kb = 22100;
  assert.deepStrictEqual(failing(run), ['memory growth after the first minute (%)']);
});

test('orders a stopped simulator held go to the keys pressed while it was held, in order', () => {
  // Two sells sent on a live link while the simulator was stopped, then a buy the stale link
  // refused: both sells arrive at the continuation, after the buy's key.
  const run = cleanRun();
  run.driver.splice(3, 2, { kind: 'fault', at: 6000, fault: 'stop' }, action(6500, 'sell'), action(7000, 'sell'),
    action(17000, 'buy', stale), { kind: 'fault', at: 20000, fault: 'cont' });
  run.sim.push({ event: 'order', at: 19998, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL' },
    { event: 'order', at: 20003, account: '1001', ref: 'gwt-3', id: '9003', symbol: 'AAPL' });
  assert.deepStrictEqual(failing(run), []);

  // A third held order has no live key left to have sent it.
  run.sim.push({ event: 'order', at: 20005, account: '1001', ref: 'gwt-4', id: '9004', symbol: 'AAPL' });
  assert.deepStrictEqual(failing(run), ['orders sent while the link was not live']);
});

test('two sells DXtrade marks closing may together sell more than is held: no close did', () => {
  const run = cleanRun();
  run.driver.push(action(2000, 'sell'), action(2500, 'sell'));
  run.sim.push({ event: 'order', at: 2030, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL', closing: true },
    { event: 'order', at: 2530, account: '1001', ref: 'gwt-3', id: '9003', symbol: 'AAPL', closing: true },
    { event: 'fill', at: 3000, account: '1001', id: '9002', symbol: 'AAPL', before: 1, after: 0, close: true },
    { event: 'fill', at: 3001, account: '1001', id: '9003', symbol: 'AAPL', before: 0, after: -1, close: true });
  run.report = undefined; // the books of this day are not the point
  assert.deepStrictEqual(failing(run), []);
});

test('a fill is the latest order\'s of its id: a restarted simulator may reuse a refused close\'s id', () => {
  const run = cleanRun();
  run.sim.splice(5, 2);  // the close (9001) was refused; a sell keyed later takes its id and fills
  run.journal.pop();
  run.driver.push(action(7000, 'sell'));
  run.sim.push({ event: 'order', at: 7040, account: '1001', ref: 'gwt-5', id: '9001', symbol: 'AAPL' },
    { event: 'fill', at: 7041, account: '1001', id: '9001', symbol: 'AAPL', before: 1, after: -1, close: false });
  run.report = undefined; // the books of this day are not the point
  assert.deepStrictEqual(failing(run), []);
});

test('a flatten may close up to 6.5 s after its key, a TWS change keeps its order id', () => {
  const run = cleanRun();
  run.driver[2] = action(5000, 'flatten');
  run.sim[4].at = 10500;
  run.sim[5].at = 10501;
  assert.deepStrictEqual(failing(run), []);

  const tws = cleanRun();
  tws.broker = 'ibkr';
  tws.driver.push(action(3000, 'change'));
  tws.sim.push({ event: 'modify', at: 3040, account: '1001', ref: 'gwt-1', id: '9000', symbol: 'AAPL' });
  tws.sim = tws.sim.map((e) => (e.event === 'sent' ? Object.assign({}, e, { status: e.status === 'WORKING' ? 'Submitted' : 'Filled' }) : e));
  tws.journal = [
    { order_id: '9000', status: 'WORKING', filled_quantity: 0 }, { order_id: '9000', status: 'FILLED', filled_quantity: 1 },
    { order_id: '9001', status: 'FILLED', filled_quantity: 1 },
  ];
  assert.deepStrictEqual(failing(tws), []);
});

test('a key long before is not taken for an order because a stop lay in between', () => {
  // A close pressed while the link was lost sent nothing. Much later, after a short stop, a buy's
  // order arrives a hair over its second (the key's delivery through the terminal): it is the
  // buy's, on time.
  const run = cleanRun();
  run.driver.splice(3, 2, action(5500, 'close_half', lost), { kind: 'fault', at: 6000, fault: 'stop' },
    { kind: 'fault', at: 8000, fault: 'cont' }, action(30000, 'buy'));
  run.sim.push({ event: 'order', at: 31002, account: '1001', ref: 'gwt-2', id: '9002', symbol: 'AAPL' });
  assert.deepStrictEqual(failing(run), []);

  // Half a second over is late, and still the buy's.
  run.sim[run.sim.length - 1].at = 31500;
  assert.deepStrictEqual(failing(run), ['orders sent more than 1 s after their key']);
});

test('DXtrade says nothing of an account the screen left: its fill is looked for once the screen is back on it', () => {
  const run = cleanRun();
  const other = { link: 'CONNECTED', account: '1002' };
  // The close's fill (sent at 5032) came while the screen showed DEMO-1002, and it never went back.
  run.driver.push(action(5010, 'switch', live, other));
  run.said.pop();
  assert.deepStrictEqual(failing(run), []);
  // Back on 1001 at 30 s, the fill must be said then.
  run.driver.push(action(30000, 'switch', other, live));
  assert.deepStrictEqual(failing(run), ['fills, cancels and rejections not said within 2 s']);
  run.said.push({ at: 31000, text: 'Order 9001 filled 1 @ 187.20 — close of AAPL' });
  assert.deepStrictEqual(failing(run), []);
  // Only a program started again came back to it: the day it lists is no news.
  run.said.pop();
  run.driver.push({ kind: 'fault', at: 20000, fault: 'programKilled' }, { kind: 'fault', at: 22000, fault: 'programConnected' });
  run.report = undefined; // the books of this day are not the point
  assert.deepStrictEqual(failing(run), []);
});

test('a cancel said from its answer, before the simulator pushed the order cancelled, is said in time', () => {
  const run = cleanRun();
  run.driver.push(action(8000, 'cancel'));
  run.sim.push({ event: 'order', at: 7000, account: '1001', ref: 'gwt-7', id: '9007', symbol: 'AAPL' },
    { event: 'sent', at: 7001, account: '1001', id: '9007', version: 1, status: 'WORKING', filled: 0 },
    { event: 'cancel', at: 8010, account: '1001', id: '9007' },
    { event: 'sent', at: 8900, account: '1001', id: '9007', version: 2, status: 'CANCELLED', filled: 0 });
  run.journal.push({ order_id: '9007', version: 1 }, { order_id: '9007', version: 2 });
  run.said.push({ at: 8012, text: 'Order 9007 cancelled' });
  run.driver.push(action(6990, 'buy'));
  assert.deepStrictEqual(failing(run).filter((name) => name.startsWith('fills')), []);
});
