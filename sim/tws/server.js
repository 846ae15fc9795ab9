#!/usr/bin/env node
// A TWS / IB Gateway simulator: the server side of the TWS socket API for the requests
// kesmarin-tui makes, for tests and the demo.
//
//   node sim/tws/server.js --scenario FILE [--port N] [--log FILE]
//
// It prints "listening PORT" once it accepts connections. Every message a client sends is
// appended to the log file as one JSON line ({"client": id, "fields": [...]}); a placed order
// also as {"placeOrder": {...}} with the fields the simulator read from it.
//
// Scenario faults (see also "orderErrors" at placeOrder): "handshake": "close" | "reset" drops every connection during the handshake;
// "silentCancel": true accepts cancels without ever answering them; "unreadableOpenOrder": true
// sends a malformed open order after the start of the API; "connectionNotices": [{afterMs, code,
// text}] sends each as an error with id -1 that long after the start of the API (1100, 1101, 2103…);
// "delayedQuotes": [SYMBOL…] streams those symbols' quotes as delayed data; "marketDataErrors":
// {SYMBOL: {code, text}} answers a market-data request for SYMBOL with that error instead (101,
// 354, 10168, 10186, 10197; or 10167 before delayed data); "openOrdersDelayMs": N answers each open-orders request
// that long after it came, one message at a time spread over the delay; "errorBeforeOpenOrders":
// {id, code, text} sends that error ahead of the first open-orders answer; "depthResetAfterTicks":
// N sends 317 "Market depth data has been RESET" after a book's Nth change and builds the book
// again row by row; "haltAfterTicks": N sends a halted trade (price 0, size 0, past limit) as a
// symbol's Nth print; "unsetSizes": true writes the last row of a book and every third print with
// the API's unset sizes (the largest 64- and 32-bit integers); "noBid": {SYMBOL: {afterTicks: N,
// as: "price" | "size"}} empties that symbol's bid from its Nth quote on, as TWS's -1 price (size
// 0) or as a bid size of 0 under the price that stands; "historicalError": {code, text,
// symbol} answers a historical-data request (of that symbol only, when one is named) with that
// error (162 for a pacing violation); "placeOrderDelayMs": N takes each new order that late, as
// the "slow" command does; "restingFillShares": N fills only N shares of a resting order that the
// quote crosses, once, and the rest keeps working unfilled; "silentHistory": true never answers a
// request for executions (7) or completed orders (99); "clientIdsHeld": [{clientId, forMs}] refuses
// those client ids as in use (326) for that long after the start, or for ever without forMs.
//
// Historical data (20): one-minute trade bars of the last "historyMinutes" (120) up to now, none
// in the ten minutes from 60 to 50 minutes ago (a gap), those outside 13:30-20:00 UTC left out
// when regular hours are asked for; kept up to date, the newest bar moves with the quotes (90)
// until cancelled (25).
//
// A contract's "liquidHours" are its regular hours (its "tradingHours" when absent; "TODAY" is
// 09:30-16:00 of today in New York); a fill
// reports its execution with the scenario's "executionTime" ("20261215 10:00:05 US/Eastern"), or
// else the current time in New York, and its commission (0.005 a share, at least 1.00) right after.
// The day's executions, those of the scenario's orders that filled something included, answer a
// request for executions (7) of their account. Every logged message carries "at", its arrival in ms.
//
// Orders: a market order, or a limit through the contract's price, fills 50 ms after it came; a
// working limit fills when the moving quote crosses it, a stop (STP, STP LMT) triggers when the
// quote reaches its aux price. The same order id placed again changes a working order (104 once
// it ended). Orders placed with transmit off wait for the one of their family that transmits;
// children wait for their parent's fill, and a fill, even in part, of an OCA group's order cancels
// the others (OCA type 1) or takes its shares off them (types 2 and 3, and a bracket's children
// that name no group).
//
// For the soak: --seed N makes every random choice repeatable; --events FILE logs what reached the
// simulator (orders, changes, cancels), the order updates it sent and each fill with the position
// before and after; --state FILE keeps the orders, positions and executions across a restart;
// --commands 1 takes faults as JSON lines on stdin ({"slow": MS} answers orders that late,
// {"reject": N} refuses the next N orders, {"notice": CODE} tells every client of a connectivity
// change (1100, 1101, 1102), {"quoteIntervalMs": MS}). The scenario's "autoTrade": {"fillChance",
// "cancelChance"} fills half of a working order, or cancels it, with that chance at each tick.

'use strict';

const fs = require('fs');
const net = require('net');
const { parseArgs, recorder, endWithParent, randomSource, eventLog, readCommands, stateFile, newYorkTime } = require('../common');

const args = parseArgs(process.argv);
const scenario = JSON.parse(fs.readFileSync(args.scenario, 'utf8'));
const faults = scenario.faults || {};
const MIN_VERSION = 145;
const MAX_VERSION = Math.min(scenario.serverVersion || 176, 176);

// Server versions at which a message's layout changes.
const V = {
  D_PEG_ORDERS: 148, PRICE_MGMT_ALGO: 151, STOCK_TYPE: 152, DURATION: 158, POST_TO_ATS: 160,
  AUTO_CANCEL_PARENT: 162, FRACTIONAL_SIZE_SUPPORT: 163, SIZE_RULES: 164, ADVANCED_ORDER_REJECT: 166,
  MANUAL_ORDER_TIME: 169, PEGBEST_PEGMID_OFFSETS: 170, BOND_ISSUERID: 176, FA_PROFILE_DESUPPORT: 177,
  SMART_DEPTH: 146, MKT_DEPTH_PRIM_EXCHANGE: 149,
};

// TWS's limits on books and trades: three books at once, a symbol's trades once in 15 s.
const MAX_DEPTH_REQUESTS = 3;
const lastTradesRequest = new Map(); // symbol -> when its trades were last asked for
const mids = new Map(); // symbol -> the middle of its latest quote, which books and trades follow

const record = recorder(args.log);
const event = eventLog(args.events);
const random = randomSource(args.seed);
let tickIntervalMs = scenario.tickIntervalMs || 500;
// When each symbol's bid and ask last went to a client: an order's event says how old the quote
// it was priced off could at best be.
const quoteSentAt = new Map();
const quoteAgeMs = (symbol) => (quoteSentAt.has(symbol) ? Date.now() - quoteSentAt.get(symbol) : undefined);
// TWS's unset price (an empty field or Double.MAX_VALUE) is no price.
const priceField = (text) => {
  const n = Number(text);
  return text === '' || text === undefined || !Number.isFinite(n) || n > 1e300 ? undefined : n;
};
const commands = { slow: 0, reject: 0 };

// ---- scenario state ----

const clone = (v) => JSON.parse(JSON.stringify(v));
const positions = clone(scenario.positions || []);
const orders = new Map(); // order id -> order (scenario orders and placed ones)
for (const o of [...(scenario.openOrders || []), ...(scenario.completedOrders || [])]) {
  orders.set(o.orderId, Object.assign({ permId: 5000 + o.orderId, clientId: 0 }, o));
}
let nextOrderId = scenario.nextOrderId || 1;
// The day's executions, oldest first: {order, execId, time, shares, price, commission}. As TWS's,
// an execution id differs from the others before its last period; the part after it counts the
// corrections of the execution (".01", then ".02" for the first correction).
const executions = [];
let executionsMade = 0;
const newExecId = () => `0001f4e8.${(0x5e000000 + ++executionsMade).toString(16)}.01.01`;
const commissionFor = (shares) => Math.max(1, Math.round(shares * 0.5) / 100);
// The orders that filled before the day's first connect have their executions at the scenario's
// "dayExecutionTime" (else "executionTime", else 20261215 09:45:00 New York time).
// The scenario's "executions" ([{orderId, execId, shares, price, time?, commission?, clientId?,
// permId?}]) are those of the orders they name, as listed: a correction among them, or an
// execution of another API client's order with the same order id (its clientId and permId).
const listed = scenario.executions || [];
const withClient = (o, e) => (e.clientId === undefined && e.permId === undefined ? o
  : Object.assign({}, o, { clientId: e.clientId ?? o.clientId, permId: e.permId ?? o.permId }));
for (const o of orders.values()) {
  if (!(o.filled > 0) || listed.some((e) => e.orderId === o.orderId)) continue;
  executions.push({ order: o, execId: newExecId(), time: scenario.dayExecutionTime || scenario.executionTime || '20261215 09:45:00 US/Eastern',
    shares: o.filled, price: o.avgFillPrice, commission: commissionFor(o.filled) });
}
for (const e of listed) {
  executions.push({ order: withClient(orders.get(e.orderId), e), execId: e.execId,
    time: e.time || scenario.dayExecutionTime || scenario.executionTime || '20261215 09:45:00 US/Eastern', shares: e.shares, price: e.price,
    commission: e.commission ?? commissionFor(e.shares) });
}
// What a restart carries on with.
const saved = stateFile(args.state);
const restored = saved.load();
if (restored) {
  orders.clear();
  for (const o of restored.orders) orders.set(o.orderId, o);
  positions.splice(0, positions.length, ...restored.positions);
  executions.splice(0, executions.length, ...restored.executions.map((e) => Object.assign(e, { order: withClient(orders.get(e.order), e) })));
  nextOrderId = restored.nextOrderId;
  executionsMade = restored.executionsMade || executions.length;
}
// What the day's executions before the first start were charged: the soak's books begin with it.
if (!restored) {
  for (const e of executions) {
    event('dayExecution', { account: e.order.account, symbol: e.order.symbol, id: String(e.order.orderId), shares: e.shares,
      price: e.price, commission: e.commission });
  }
}
function saveState() {
  saved.save({ orders: [...orders.values()], positions, executionsMade, nextOrderId,
    executions: executions.map((e) => Object.assign({}, e, { order: e.order.orderId, clientId: e.order.clientId, permId: e.order.permId })) });
}
const contracts = scenario.contracts || [];
const clients = new Map(); // client id -> connection
let sessionsOpened = 0; // numbers each connection in the event log
const startedAt = Date.now();

// "20261215 10:00:05" on New York's clock, as TWS writes times.
const contractFor = (symbol) => contracts.find((c) => c.symbol === symbol);
const conIdFor = (symbol) => (contractFor(symbol) || { conId: 0 }).conId;

// ---- encoding ----

const num = (v) => (v === undefined || v === null || Number.isNaN(v) ? '' : String(v));

function frame(fields) {
  const body = Buffer.from(fields.map((f) => String(f) + '\0').join(''), 'utf8');
  const len = Buffer.alloc(4);
  len.writeUInt32BE(body.length);
  return Buffer.concat([len, body]);
}

function contractFields(symbol) {
  // con id, symbol, type, expiry, strike, right, multiplier, exchange, currency, local symbol, trading class
  return [conIdFor(symbol), symbol, 'STK', '', '0', '', '', 'SMART', 'USD', symbol, 'NMS'];
}

const flag = (v) => (v ? 1 : 0);

function openOrderFields(o, sv) {
  const f = [5, o.orderId, ...contractFields(o.symbol)];
  f.push(o.action, num(o.quantity), o.orderType, num(o.limitPrice), num(o.auxPrice), o.tif, o.ocaGroup || '', o.account);
  f.push('', 0, o.orderRef || '', o.clientId, o.permId, flag(o.outsideRth), 0, 0, '', '', '', '', '');
  if (sv < V.FA_PROFILE_DESUPPORT) f.push('');
  f.push('', '', '', '', '', 0, '', -1, 0, '', '', '', '', '');
  // display size, block, sweep, all or none, min qty, OCA type, e-trade only, firm quote only, NBBO cap, parent id, trigger method
  f.push('', 0, 0, 0, '', o.ocaType || 0, 0, 0, '', o.parentId || 0, 0);
  f.push('', 0, '', '', 0, 0, '', '', '', '', '', 0, 0, 0, '', '', '');
  f.push('', 0, '', '', 0, 0, '', 0, 0);
  f.push(o.status, '', '', '', '', '', '', '', '', '', '', '', '', '', '');
  f.push(0, 0, 0, '', '', '', '', '', '', '', 0, '', '', '', '', 0, 0);
  if (sv >= V.D_PEG_ORDERS) f.push(0);
  if (sv >= V.PRICE_MGMT_ALGO) f.push(0);
  if (sv >= V.DURATION) f.push('');
  if (sv >= V.POST_TO_ATS) f.push('');
  if (sv >= V.AUTO_CANCEL_PARENT) f.push(0);
  if (sv >= V.PEGBEST_PEGMID_OFFSETS) f.push('', '', '', '', '');
  return f;
}

// An order that ended, as the completed-orders request describes it: the open order's layout without
// its order id, client id and open-order attributes, then the completion's own fields.
function completedOrderFields(o, sv) {
  const f = [101, ...contractFields(o.symbol)];
  f.push(o.action, num(o.quantity), o.orderType, num(o.limitPrice), '', o.tif, o.ocaGroup || '', o.account);
  f.push('', 0, o.orderRef || '', o.permId); // open/close, origin, order ref, perm id
  f.push(flag(o.outsideRth), 0, 0, '', '', '', ''); // outside RTH, hidden, discretionary amount, good after, FA group, method, percentage
  if (sv < V.FA_PROFILE_DESUPPORT) f.push('');
  f.push('', '', '', '', ''); // model code, good till, rule 80A, percent offset, settling firm
  f.push(0, '', -1); // short sale slot, designated location, exempt code
  f.push('', '', '', '', ''); // starting price, stock ref price, delta, stock range lower and upper
  f.push('', 0, 0, '', o.ocaType || 0, 0); // display size, sweep, all or none, min qty, OCA type, trigger method
  f.push('', 0, '', '', 0, ''); // volatility, its type, delta-neutral type and aux price, continuous update, ref price type
  f.push('', ''); // trail stop price, trailing percent
  f.push('', 0, 0, 0); // combo legs description, combo legs, leg prices, SMART combo routing parameters
  f.push('', '', ''); // scale initial and subsequent level size, price increment
  f.push('', '', '', 0, 0, ''); // hedge type, clearing account and intent, not held, delta-neutral contract, algo
  f.push(0, o.status); // solicited, status
  f.push(0, 0, 0, '', ''); // randomize size and price, conditions, trail stop price, limit price offset
  f.push('', 0, 0, ''); // cash qty, don't use auto price for hedge, OMS container, auto cancel date
  f.push(num(o.filled), 0, 0, '', 0, 0, 0); // filled, ref futures con id, auto cancel parent, shareholder, imbalance only, route to BBO, parent perm id
  f.push(newYorkTime(new Date()) + ' US/Eastern', o.status === 'Filled' ? 'Filled' : 'Cancelled by user');
  if (sv >= V.PEGBEST_PEGMID_OFFSETS) f.push('', '', '', '', '');
  return f;
}

function orderStatusFields(o) {
  return [3, o.orderId, o.status, num(o.filled), num(o.remaining), num(o.avgFillPrice), o.permId, 0, num(o.lastFillPrice || 0), o.clientId, '', 0];
}

function errorFields(sv, id, code, text) {
  const f = [4, 2, id, code, text];
  if (sv >= V.ADVANCED_ORDER_REJECT) f.push('');
  return f;
}

function contractDataFields(sv, reqId, c) {
  const f = [10];
  if (sv < V.SIZE_RULES) f.push(8);
  f.push(reqId, c.symbol, 'STK', '', '0', '', 'SMART', 'USD', c.symbol, 'NMS', 'NMS', c.conId, num(c.minTick));
  if (sv < V.SIZE_RULES) f.push(1);
  f.push(c.multiplier || '', 'ACTIVETIM,LMT,MKT,STP', 'SMART,NASDAQ,ARCA', 1, 0, c.longName, c.primaryExchange);
  const today = newYorkTime(new Date()).slice(0, 8);
  const liquid = c.liquidHours === 'TODAY' ? `${today}:0930-${today}:1600` : c.liquidHours === undefined ? c.tradingHours || '' : c.liquidHours;
  f.push('', 'Technology', 'Computers', 'Computers', 'US/Eastern', c.tradingHours || '', liquid, '', '', 0);
  f.push(1, '', '', '26', '');
  if (sv >= V.STOCK_TYPE) f.push('COMMON');
  if (sv >= V.FRACTIONAL_SIZE_SUPPORT && sv < V.SIZE_RULES) f.push('0.0001');
  if (sv >= V.SIZE_RULES) f.push('0.0001', '0.0001', '100');
  return f;
}

// ---- reading a placed order, field by field ----

class FieldCursor {
  constructor(fields, start) { this.fields = fields; this.pos = start; }
  next() {
    if (this.pos >= this.fields.length) throw new Error('placeOrder ends early');
    return this.fields[this.pos++];
  }
  skip(n) { for (let i = 0; i < n; i++) this.next(); }
  get done() { return this.pos === this.fields.length; }
}

function readPlaceOrder(fields, sv) {
  const c = new FieldCursor(fields, 1);
  const o = { orderId: Number(c.next()) };
  o.conId = c.next(); o.symbol = c.next(); o.secType = c.next(); c.skip(4);
  o.exchange = c.next(); o.primaryExchange = c.next(); o.currency = c.next(); c.skip(4);
  o.action = c.next(); o.quantity = c.next(); o.orderType = c.next(); o.limitPrice = c.next(); o.auxPrice = c.next();
  o.tif = c.next(); o.ocaGroup = c.next(); o.account = c.next(); c.skip(2); o.orderRef = c.next();
  o.transmit = c.next() !== '0'; o.parentId = Number(c.next() || 0);
  c.skip(4); o.outsideRth = c.next() === '1'; c.skip(1);
  c.skip(4 + 3);
  if (sv < V.FA_PROFILE_DESUPPORT) c.next();
  c.skip(1 + 3); o.ocaType = Number(c.next() || 0);
  c.skip(3 + 5 + 6 + 1);
  c.skip(2);
  const deltaNeutralType = c.next(); c.next();
  if (deltaNeutralType !== '') c.skip(8);
  c.skip(2 + 2 + 2);
  const scaleIncrement = Number(c.next() || 0);
  if (scaleIncrement > 0) c.skip(7);
  c.skip(3);
  if (c.next() !== '') c.next(); // hedge
  c.skip(4);
  if (c.next() === '1') c.skip(3); // delta-neutral contract
  if (c.next() !== '') c.skip(2 * Number(c.next())); // algo
  c.skip(1 + 3 + 2);
  if (o.orderType === 'PEG BENCH') c.skip(5);
  if (Number(c.next()) > 0) throw new Error('order conditions are not simulated');
  c.skip(7 + 3 + 1 + 4 + 2);
  if (sv >= V.D_PEG_ORDERS) c.next();
  if (sv >= V.PRICE_MGMT_ALGO) c.next();
  if (sv >= V.DURATION) c.next();
  if (sv >= V.POST_TO_ATS) c.next();
  if (sv >= V.AUTO_CANCEL_PARENT) c.next();
  if (sv >= V.ADVANCED_ORDER_REJECT) c.next();
  if (sv >= V.MANUAL_ORDER_TIME) c.next();
  if (!c.done) throw new Error(`placeOrder has ${fields.length - c.pos} fields too many`);
  return o;
}

// ---- one client connection ----

class Session {
  constructor(socket) {
    this.socket = socket;
    this.number = ++sessionsOpened;
    this.buffer = Buffer.alloc(0);
    this.stage = 'greeting';
    this.version = 0;
    this.clientId = null;
    this.pnlTimers = new Map();
    this.summaryTimers = new Map();  // request id → the changes still to come
    this.tickTimers = new Map();
    this.depthTimers = new Map();
    this.tradeTimers = new Map();
    this.barTimers = new Map();
    this.marketDataType = 1;
    this.positionSubscriptions = new Map();  // request id → account
    socket.on('data', (d) => this.onData(d));
    socket.on('error', () => {});
    socket.on('close', () => this.onClose());
  }

  send(fields) {
    if (!this.socket.destroyed) this.socket.write(frame(fields));
  }

  onClose() {
    event('closed', { session: this.number });
    for (const t of this.pnlTimers.values()) clearInterval(t);
    for (const id of [...this.summaryTimers.keys()]) this.cancelSummary(id);
    for (const t of this.tickTimers.values()) t.stop();
    for (const t of this.depthTimers.values()) clearInterval(t);
    for (const t of this.tradeTimers.values()) clearInterval(t);
    for (const t of this.barTimers.values()) clearInterval(t);
    if (this.clientId !== null && clients.get(this.clientId) === this) clients.delete(this.clientId);
  }

  onData(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    if (this.stage === 'greeting') {
      if (this.buffer.length < 8) return;
      if (this.buffer.subarray(0, 4).toString('latin1') !== 'API\0') return this.socket.destroy();
      this.buffer = this.buffer.subarray(4);
      this.stage = 'versions';
    }
    for (;;) {
      if (this.buffer.length < 4) return;
      const len = this.buffer.readUInt32BE(0);
      if (this.buffer.length < 4 + len) return;
      const body = this.buffer.subarray(4, 4 + len).toString('utf8');
      this.buffer = this.buffer.subarray(4 + len);
      const fields = body.split('\0');
      if (fields.length > 1 && fields[fields.length - 1] === '') fields.pop();
      this.onMessage(fields);
      if (this.socket.destroyed) return;
    }
  }

  onMessage(fields) {
    if (this.stage === 'versions') return this.onVersions(fields[0]);
    record({ client: this.clientId, fields, at: Date.now() });
    const id = Number(fields[0]);
    if (this.stage === 'start') {
      if (id !== 71) return this.socket.destroy();
      return this.onStartApi(Number(fields[2]));
    }
    const handler = this.handlers()[id];
    if (handler) handler(fields);
  }

  onVersions(text) {
    const m = /^v(\d+)\.\.(\d+)/.exec(text || '');
    if (faults.handshake === 'reset') return this.socket.resetAndDestroy();
    if (faults.handshake === 'close') return this.socket.destroy();
    if (!m) return this.socket.destroy();
    const [min, max] = [Number(m[1]), Number(m[2])];
    this.version = Math.min(max, MAX_VERSION);
    if (this.version < min || this.version < MIN_VERSION) return this.socket.destroy();
    this.stage = 'start';
    this.send([this.version, scenario.connectionTime || '20261215 09:30:00 US/Eastern']);
  }

  onStartApi(clientId) {
    // A client id the scenario holds, as TWS holds the id of a socket it has not yet seen die.
    const held = (faults.clientIdsHeld || []).find((h) => h.clientId === clientId);
    if (clients.has(clientId) || (held && (held.forMs === undefined || Date.now() - startedAt < held.forMs))) {
      this.send(errorFields(this.version, -1, 326, `Unable to connect as the client id is already in use. Retry with a unique client id.`));
      return this.socket.end();
    }
    this.clientId = clientId;
    clients.set(clientId, this);
    event('session', { session: this.number, clientId });
    this.stage = 'ready';
    this.send([15, 1, (scenario.accounts || []).join(',')]);
    this.send([9, 1, nextOrderId]);
    if (faults.unreadableOpenOrder) this.send([5, 'not-an-order-id']);
    for (const n of faults.connectionNotices || []) {
      setTimeout(() => this.send(errorFields(this.version, -1, n.code, n.text || '')), n.afterMs || 0);
    }
  }

  handlers() {
    return {
      17: () => this.send([15, 1, (scenario.accounts || []).join(',')]),
      49: () => this.send([49, 1, Math.floor(Date.now() / 1000)]),
      59: (f) => { this.marketDataType = Number(f[2]); },
      1: (f) => this.startTicks(Number(f[2]), f[4], f[16]),
      2: (f) => { (this.tickTimers.get(Number(f[2])) || { stop() {} }).stop(); this.tickTimers.delete(Number(f[2])); },
      61: () => this.sendPositions(),
      64: () => {},
      74: (f) => {
        // Like TWS, a positions request stays subscribed: each change follows until it is cancelled.
        this.positionSubscriptions.set(Number(f[2]), f[3]);
        this.sendPositionsMulti(Number(f[2]), f[3]);
      },
      75: (f) => this.positionSubscriptions.delete(Number(f[2])),
      16: () => this.sendOpenOrders(),
      62: (f) => this.sendSummary(Number(f[2]), f[4].split(',')),
      63: (f) => this.cancelSummary(Number(f[2])),
      92: (f) => this.startPnl(Number(f[1]), f[2]),
      93: (f) => { clearInterval(this.pnlTimers.get(Number(f[1]))); this.pnlTimers.delete(Number(f[1])); },
      81: (f) => this.sendSymbols(Number(f[1]), f[2]),
      9: (f) => this.sendContractDetails(Number(f[2]), f[4]),
      10: (f) => this.startDepth(f),
      11: (f) => { clearInterval(this.depthTimers.get(Number(f[2]))); this.depthTimers.delete(Number(f[2])); },
      97: (f) => this.startTrades(f),
      20: (f) => this.startBars(f),
      25: (f) => { clearInterval(this.barTimers.get(Number(f[2]))); this.barTimers.delete(Number(f[2])); },
      98: (f) => { clearInterval(this.tradeTimers.get(Number(f[1]))); this.tradeTimers.delete(Number(f[1])); },
      3: (f) => this.placeOrder(f),
      4: (f) => this.cancelOrder(Number(f[2])),
      99: () => { if (!faults.silentHistory) this.sendCompletedOrders(); },
      7: (f) => { if (!faults.silentHistory) this.sendExecutions(f); },
    };
  }

  sendPositions() {
    for (const p of positions) {
      this.send([61, 3, p.account, ...contractFields(p.symbol).map((v, i) => (i === 0 ? p.conId : v)), num(p.position), num(p.avgCost)]);
    }
    this.send([62, 1]);
  }

  positionRow(reqId, p) {
    return [71, 1, reqId, p.account, ...contractFields(p.symbol).map((v, i) => (i === 0 ? p.conId : v)), num(p.position), num(p.avgCost), ''];
  }

  // A position changed: every subscription of its account hears its row.
  pushPosition(p) {
    for (const [reqId, account] of this.positionSubscriptions) {
      if (!account || account === p.account) this.send(this.positionRow(reqId, p));
    }
  }

  sendPositionsMulti(reqId, account) {
    for (const p of positions) {
      if (account && p.account !== account) continue;
      this.send(this.positionRow(reqId, p));
    }
    this.send([72, 1, reqId]);
  }

  sendOpenOrders() {
    const messages = [];
    // An order's error that TWS sends before the order itself (once per connection).
    const early = faults.errorBeforeOpenOrders;
    if (early && !this.sentEarlyError) {
      this.sentEarlyError = true;
      messages.push(errorFields(this.version, early.id, early.code, early.text));
    }
    for (const o of orders.values()) {
      if (!['Submitted', 'PreSubmitted', 'PendingSubmit', 'PendingCancel'].includes(o.status)) continue;
      if (o.statusFirst) messages.push(orderStatusFields(o));
      messages.push(openOrderFields(o, this.version));
      if (!o.statusFirst) messages.push(orderStatusFields(o));
    }
    messages.push([53, 1]);
    // An order cancelled just after the first snapshot: its status follows the end marker at once.
    const cancelled = orders.get(Number(faults.cancelAfterOpenOrders));
    if (cancelled && !this.cancelledAfterSnapshot) {
      this.cancelledAfterSnapshot = true;
      cancelled.status = 'Cancelled';
      messages.push(orderStatusFields(cancelled));
    }
    const delay = faults.openOrdersDelayMs || 0;
    if (!delay) return messages.forEach((m) => this.send(m));
    messages.forEach((m, i) => setTimeout(() => this.send(m), Math.round((delay * (i + 1)) / messages.length)));
  }

  sendCompletedOrders() {
    for (const o of orders.values()) {
      if (['Filled', 'Cancelled', 'ApiCancelled', 'Inactive'].includes(o.status)) this.send(completedOrderFields(o, this.version));
    }
    this.send([102]);
  }

  // A fill's execution, then its commission report: at once, or "commissionDelayMs" later (TWS
  // sends it after the order's status at times). "correctFills": true sends each fill's
  // execution again as corrected (the same id with ".02"), with its own report, TWS's way of
  // correcting an execution.
  sendExecution(order, c, shares) {
    const time = scenario.executionTime || `${newYorkTime(new Date())} US/Eastern`;
    const e = { order, execId: newExecId(), time, shares, price: c.price, commission: commissionFor(shares) };
    executions.push(e);
    this.sendExecutionFields(-1, e, false);
    const report = () => this.sendCommission(e);
    const delay = faults.commissionDelayMs || 0;
    if (delay) setTimeout(report, delay); else report();
    if (!faults.correctFills) return;
    const corrected = Object.assign({}, e, { execId: e.execId.replace(/\.01$/, '.02') });
    executions.splice(executions.indexOf(e), 1, corrected);
    setTimeout(() => {
      this.sendExecutionFields(-1, corrected, false);
      this.sendCommission(corrected);
    }, delay + 20);
  }

  sendCommission(e) {
    this.send([59, 1, e.execId, num(e.commission), 'USD', '1.7976931348623157E308', '', '']);
  }

  sendExecutionFields(reqId, e, withCommission = true) {
    const o = e.order;
    this.send([11, reqId, o.orderId, ...contractFields(o.symbol), e.execId, e.time, o.account, 'NASDAQ',
      o.action === 'BUY' ? 'BOT' : 'SLD', num(e.shares), num(e.price), o.permId, o.clientId, 0, num(e.shares), num(e.price),
      o.orderRef || '', '', '', '', 1]);
    if (withCommission) this.sendCommission(e);
  }

  // Executions (7): version, request id, then the filter (client id, account, time, symbol, ...).
  // "commissionsAfterEnd": true sends the reports after the end marker, as TWS may.
  sendExecutions(f) {
    const reqId = Number(f[2]);
    const account = f[4];
    const late = faults.commissionsAfterEnd;
    const answered = executions.filter((e) => !account || e.order.account === account);
    for (const e of answered) this.sendExecutionFields(reqId, e, !late);
    this.send([55, 1, reqId]);
    if (late) setTimeout(() => answered.forEach((e) => this.sendCommission(e)), 50);
  }

  // Like TWS, a summary stays subscribed until it is cancelled: each of the scenario's
  // "summaryChanges" ({afterMs, account, tag, value, currency}) follows that long after the
  // request, as the changed row and an end marker.
  sendSummary(reqId, tags) {
    const row = (r) => this.send([63, 1, reqId, r.account, r.tag, r.value, r.currency || '']);
    for (const r of scenario.summary || []) {
      if (tags.includes(r.tag) || r.always) row(r);
    }
    this.send([64, 1, reqId]);
    const timers = (scenario.summaryChanges || []).map((c) => setTimeout(() => { row(c); this.send([64, 1, reqId]); }, c.afterMs || 0));
    this.summaryTimers.set(reqId, timers);
  }

  cancelSummary(reqId) {
    for (const t of this.summaryTimers.get(reqId) || []) clearTimeout(t);
    this.summaryTimers.delete(reqId);
  }

  startPnl(reqId, account) {
    const p = scenario.pnl || {};
    let tick = 0;
    const push = () => {
      tick += 1;
      const drift = Math.round(Math.sin(tick) * 1000) / 100;
      this.send([94, reqId, num(p.daily + drift), num(p.unrealized + drift), p.realized === null ? '' : num(p.realized)]);
    };
    if (!(scenario.accounts || []).includes(account)) return this.send(errorFields(this.version, reqId, 321, 'Error validating request: unknown account'));
    this.pnlTimers.set(reqId, setInterval(push, p.intervalMs || 1000));
    setImmediate(push);
  }

  // Bid, ask and last around the contract's price, moving a cent at a time, every tickIntervalMs.
  // With the shortable generic tick (236) asked for, the contract's "shortable" (3 by default)
  // comes once as tick 46.
  startTicks(reqId, symbol, genericTicks) {
    const c = contractFor(symbol);
    if (!c) return this.send(errorFields(this.version, reqId, 200, 'No security definition has been found for the request'));
    const planned = (faults.marketDataErrors || {})[symbol];
    const delayed = (faults.delayedQuotes || []).includes(symbol) && this.marketDataType >= 3;
    if (planned) {
      this.send(errorFields(this.version, reqId, planned.code, planned.text));
      if (planned.code !== 10167) return;
    }
    // "marketDataLines": N streams at most N symbols at once, as an account's lines: one more is
    // refused (101) until a line is cancelled.
    if (faults.marketDataLines !== undefined && this.tickTimers.size >= faults.marketDataLines) {
      return this.send(errorFields(this.version, reqId, 101, 'Max number of tickers has been reached'));
    }
    if (delayed) this.send([58, 1, reqId, 3]);
    const [bid, ask, last] = delayed ? [66, 67, 68] : [1, 2, 4];
    let mid = c.price;
    let ticks = 0;
    const noBid = (faults.noBid || {})[symbol];
    // A contract's "step" moves its price by that much every tick instead of a random cent.
    const step = () => (c.step !== undefined ? c.step : (Math.round(random() * 2) - 1) / 100);
    const push = () => {
      mid = Math.round((mid + step()) * 100) / 100;
      mids.set(symbol, mid);
      ticks += 1;
      if (noBid && ticks >= noBid.afterTicks && noBid.as === 'size') {
        this.send([2, 6, reqId, delayed ? 69 : 0, 0]);
      } else if (noBid && ticks >= noBid.afterTicks) {
        this.send([1, 6, reqId, bid, '-1', 0, 0]);
      } else {
        this.send([1, 6, reqId, bid, (mid - 0.01).toFixed(2), 100, 1]);
      }
      this.send([1, 6, reqId, ask, (mid + 0.01).toFixed(2), 200, 1]);
      quoteSentAt.set(symbol, Date.now());
      this.send([1, 6, reqId, last, mid.toFixed(2), 50, 0]);
      this.workOrders(symbol, mid - 0.01, mid + 0.01);
      this.autoTrade(symbol, mid);
    };
    // Each tick takes the interval as it is then, so the soak can speed the quotes up and down.
    const ticking = { stop() { clearTimeout(this.timer); } };
    const tick = () => {
      ticking.timer = setTimeout(tick, tickIntervalMs);
      push();
    };
    ticking.timer = setTimeout(tick, tickIntervalMs);
    this.tickTimers.set(reqId, ticking);
    setImmediate(push);
    // The previous session's close once (the contract's "close", else 1.5 % under its price).
    const close = c.close !== undefined ? c.close : Math.round(c.price * 0.985 * 100) / 100;
    setImmediate(() => this.send([1, 6, reqId, delayed ? 75 : 9, close.toFixed(2), 0, 0]));
    if ((genericTicks || '').split(',').includes('236')) {
      setImmediate(() => this.send([45, 6, reqId, 46, c.shortable !== undefined ? c.shortable : 3]));
    }
  }

  // A book of ten levels a side around the contract's price, built by inserts, then one row
  // changing (a size updated, or a level deleted and inserted again) every tick. SMART depth
  // comes as the level 2 message naming the exchange.
  startDepth(f) {
    const reqId = Number(f[2]);
    const expected = 3 + 8 + (this.version >= V.MKT_DEPTH_PRIM_EXCHANGE ? 1 : 0) + 3 + 1 + (this.version >= V.SMART_DEPTH ? 1 : 0) + 1;
    if (f.length !== expected) {
      return this.send(errorFields(this.version, reqId, 321, `Error validating request: reqMktDepth has ${f.length} fields, not ${expected}`));
    }
    const c = contractFor(f[4]);
    if (!c) return this.send(errorFields(this.version, reqId, 200, 'No security definition has been found for the request'));
    if (this.depthTimers.size >= MAX_DEPTH_REQUESTS) {
      return this.send(errorFields(this.version, reqId, 309, `Max number (${MAX_DEPTH_REQUESTS}) of market depth requests has been reached`));
    }
    const rows = Math.min(Number(f[f.length - (this.version >= V.SMART_DEPTH ? 3 : 2)]) || 10, 10);
    const level = (position, operation, side, price, size) => {
      const fields = [13, 1, reqId, position, 'NSDQ', operation, side, price.toFixed(2), size];
      if (this.version >= V.SMART_DEPTH) fields.push(1);
      this.send(fields);
    };
    const lot = () => 100 * (1 + Math.floor(random() * 20));
    const priceAt = (side, row) => (mids.get(c.symbol) || c.price) + (side === 1 ? -0.01 : 0.01) * (row + 1);
    const sizeAt = (row) => (faults.unsetSizes && row === rows - 1 ? '9223372036854775807' : lot());
    const build = () => {
      for (let i = 0; i < rows; i++) {
        level(i, 0, 1, priceAt(1, i), sizeAt(i));
        level(i, 0, 0, priceAt(0, i), sizeAt(i));
      }
    };
    build();
    let ticks = 0;
    // Every row follows the quote; now and then a level goes and comes back.
    const push = () => {
      if (++ticks === faults.depthResetAfterTicks) {
        this.send(errorFields(this.version, reqId, 317, 'Market depth data has been RESET. Please empty deep book contents before applying any new entries.'));
        return build();
      }
      for (const side of [0, 1]) {
        for (let row = 0; row < rows; row++) level(row, 1, side, priceAt(side, row), sizeAt(row));
      }
      if (random() < 0.2) {
        const side = random() < 0.5 ? 0 : 1;
        const row = Math.floor(random() * rows);
        level(row, 2, side, priceAt(side, row), 0);
        level(row, 0, side, priceAt(side, row), lot());
      }
    };
    this.depthTimers.set(reqId, setInterval(push, scenario.tickIntervalMs || 500));
  }

  // Every trade, at the bid, the ask or between, every tick.
  startBars(f) {
    const reqId = Number(f[1]);
    if (f.length !== 23) {
      return this.send(errorFields(this.version, reqId, 321, `Error validating request: reqHistoricalData has ${f.length} fields`));
    }
    const c = contractFor(f[3]);
    if (!c) return this.send(errorFields(this.version, reqId, 200, 'No security definition has been found for the request'));
    const refused = faults.historicalError && (!faults.historicalError.symbol || faults.historicalError.symbol === f[3]);
    if (refused) return this.send(errorFields(this.version, reqId, faults.historicalError.code, faults.historicalError.text));
    const regularHours = f[18] === '1';
    const minute = 60;
    const now = Math.floor(Date.now() / 1000 / minute) * minute;
    const bars = [];
    let price = c.price;
    for (let back = scenario.historyMinutes || 120; back >= 0; back--) {
      const t = now - back * minute;
      const step = Math.sin(back / 7) * 0.05;
      const open = price, close = Math.round((price + step) * 100) / 100;
      price = close;
      if (back >= 50 && back < 60) continue;
      const ofDay = (t % 86400) / 60;
      if (regularHours && (ofDay < 13 * 60 + 30 || ofDay >= 20 * 60)) continue;
      const high = Math.max(open, close) + 0.02, low = Math.min(open, close) - 0.02;
      bars.push([String(t), num(open), num(high), num(low), num(close), String(100 * (5 + (back % 9))), num((open + close) / 2), 10 + (back % 5)]);
    }
    const range = (t) => new Date(t * 1000).toISOString().replace(/[-:]/g, '').replace('T', '  ').slice(0, 18);
    this.send([17, reqId, range(now - 86400), range(now), bars.length, ...bars.flat()]);
    if (f[21] !== '1') return;
    // The newest bar's volume is its minute's, as TWS's: it starts again with each new minute.
    let volume = 500, barMinute = now;
    const push = () => {
      const t = Math.floor(Date.now() / 1000 / minute) * minute;
      const mid = mids.get(c.symbol) || c.price;
      if (t !== barMinute) [barMinute, volume] = [t, 0];
      volume += 100;
      this.send([90, reqId, 12, String(t), num(price), num(mid), num(Math.max(price, mid) + 0.01), num(Math.min(price, mid) - 0.01), num((price + mid) / 2), String(volume)]);
    };
    this.barTimers.set(reqId, setInterval(push, scenario.tickIntervalMs || 500));
  }

  startTrades(f) {
    const reqId = Number(f[1]);
    if (f.length !== 2 + 12 + 3) {
      return this.send(errorFields(this.version, reqId, 321, `Error validating request: reqTickByTickData has ${f.length} fields`));
    }
    const c = contractFor(f[3]);
    if (!c) return this.send(errorFields(this.version, reqId, 200, 'No security definition has been found for the request'));
    const cooldown = scenario.tradesCooldownMs === undefined ? 15000 : scenario.tradesCooldownMs;
    const last = lastTradesRequest.get(c.symbol);
    if (last !== undefined && Date.now() - last < cooldown) {
      return this.send(errorFields(this.version, reqId, 10190, `Max number of tick-by-tick requests has been reached. Only one request per 15 seconds for ${c.symbol}`));
    }
    lastTradesRequest.set(c.symbol, Date.now());
    let prints = 0;
    const push = () => {
      const now = Math.floor(Date.now() / 1000);
      if (++prints === faults.haltAfterTicks) return this.send([99, reqId, 2, now, '0', '0', 1, 'NYSE', '']);
      const where = random();
      const mid = mids.get(c.symbol) || c.price;
      const price = where < 0.4 ? mid - 0.01 : where < 0.8 ? mid + 0.01 : mid;
      const lot = random() < 0.1 ? 6000 : 100 * (1 + Math.floor(random() * 5));
      const size = faults.unsetSizes && prints % 3 === 0 ? '2147483647' : lot;
      this.send([99, reqId, 2, now, price.toFixed(2), size, 0, ['NASDAQ', 'ARCA', 'IEX'][Math.floor(random() * 3)], '']);
    };
    this.tradeTimers.set(reqId, setInterval(push, scenario.tickIntervalMs || 500));
    setImmediate(push);
  }

  sendSymbols(reqId, pattern) {
    const q = (pattern || '').toUpperCase();
    const found = contracts.filter((c) => c.symbol.startsWith(q) || (c.description || '').toUpperCase().includes(q));
    const f = [79, reqId, found.length];
    for (const c of found) {
      f.push(c.conId, c.symbol, 'STK', c.primaryExchange, 'USD', 0);
      if (this.version >= V.BOND_ISSUERID) f.push(c.description || '', '');
    }
    this.send(f);
  }

  sendContractDetails(reqId, symbol) {
    const c = contractFor(symbol);
    if (!c) return this.send(errorFields(this.version, reqId, 200, 'No security definition has been found for the request'));
    this.send(contractDataFields(this.version, reqId, c));
    this.send([52, 1, reqId]);
  }

  placeOrder(fields) {
    let o;
    try {
      o = readPlaceOrder(fields, this.version);
    } catch (e) {
      return this.send(errorFields(this.version, Number(fields[1]), 321, `Error validating request: ${e.message}`));
    }
    record({ client: this.clientId, placeOrder: o, at: Date.now() });
    const known = orders.has(o.orderId);
    event(known ? 'modify' : 'order', { account: o.account, ref: o.orderRef, symbol: o.symbol, side: o.action, type: o.orderType,
      quantity: Number(o.quantity), id: String(o.orderId), parent: o.parentId ? String(o.parentId) : undefined,
      limit: priceField(o.limitPrice), stop: priceField(o.auxPrice), outsideRth: o.outsideRth, quoteAgeMs: quoteAgeMs(o.symbol) });
    const slow = commands.slow || (known ? 0 : faults.placeOrderDelayMs);
    if (slow) return setTimeout(() => this.takeOrder(o), slow);
    this.takeOrder(o);
  }

  takeOrder(o) {
    const c = contractFor(o.symbol);
    if (!c || o.secType !== 'STK') {
      return this.send(errorFields(this.version, o.orderId, 200, 'No security definition has been found for the request'));
    }
    if (orders.has(o.orderId)) return this.modifyOrder(orders.get(o.orderId), o);
    // Like TWS, an id once used is never handed out again, even one whose order was refused and
    // across a restart.
    if (o.orderId >= nextOrderId) {
      nextOrderId = o.orderId + 1;
      saveState();
    }
    if (commands.reject > 0) {
      commands.reject -= 1;
      event('rejected', { account: o.account, id: String(o.orderId), symbol: o.symbol });
      return this.send(errorFields(this.version, o.orderId, 201, 'Order rejected - reason:The risk desk refused it'));
    }
    // Scenario faults: "orderErrors": {SYMBOL: {code, text, advanced}} answers an order for SYMBOL
    // with that error; a 399 (a warning) then takes the order as usual, any other code refuses it.
    const planned = (faults.orderErrors || {})[o.symbol];
    if (planned) {
      const f = errorFields(this.version, o.orderId, planned.code, planned.text);
      if (this.version >= V.ADVANCED_ORDER_REJECT && planned.advanced) f[f.length - 1] = planned.advanced;
      this.send(f);
      if (planned.code !== 399) return;
    }
    const order = {
      orderId: o.orderId, account: o.account, symbol: o.symbol, action: o.action, quantity: Number(o.quantity),
      orderType: o.orderType, limitPrice: o.limitPrice === '' ? undefined : Number(o.limitPrice),
      auxPrice: o.auxPrice === '' ? undefined : Number(o.auxPrice), tif: o.tif,
      status: 'Submitted', filled: 0, remaining: Number(o.quantity), avgFillPrice: 0, permId: 7000 + o.orderId,
      clientId: this.clientId, orderRef: o.orderRef, parentId: o.parentId, ocaGroup: o.ocaGroup, ocaType: o.ocaType,
      outsideRth: o.outsideRth,
    };
    orders.set(order.orderId, order);
    // Like TWS, an order placed with transmit off waits, with its parent and siblings, for the one
    // that transmits them all; a child then waits for its parent to fill.
    if (!o.transmit) {
      order.status = 'Held';
      return;
    }
    if (order.parentId) {
      const parent = orders.get(order.parentId);
      const family = [...orders.values()].filter((x) => x.parentId === order.parentId);
      if (parent && parent.status === 'Held') {
        parent.status = 'Submitted';
        this.pushOrder(parent);
      }
      for (const child of family) {
        child.status = parent && parent.status === 'Filled' ? 'Submitted' : 'PreSubmitted';
        this.pushOrder(child);
      }
      if (parent) this.tryFill(parent, c);
      return;
    }
    this.pushOrder(order);
    this.tryFill(order, c);
  }

  // A market order, or a limit at or through the contract's price, fills 50 ms after it came.
  tryFill(order, c) {
    const buy = order.action === 'BUY';
    const crosses = order.orderType === 'MKT' || (order.orderType === 'LMT' && (buy ? order.limitPrice >= c.price : order.limitPrice <= c.price));
    if (crosses) setTimeout(() => this.fill(order, c), 50);
  }

  // A changed order: the same id placed again while it works takes what the change sends as the
  // order now is: its quantity (the new total, fills included), prices, time in force, outside
  // regular hours, parent and OCA group. A total below what already filled is refused, as TWS does.
  modifyOrder(order, o) {
    if (!['Submitted', 'PreSubmitted', 'Held'].includes(order.status)) {
      return this.send(errorFields(this.version, o.orderId, 104, 'Cannot modify a filled order'));
    }
    if (Number(o.quantity) < order.filled) {
      return this.send(errorFields(this.version, o.orderId, 201,
        `Order rejected - reason:The order's total quantity ${o.quantity} is below its filled quantity ${order.filled}`));
    }
    Object.assign(order, {
      quantity: Number(o.quantity), orderType: o.orderType, tif: o.tif, remaining: Number(o.quantity) - order.filled,
      limitPrice: o.limitPrice === '' ? undefined : Number(o.limitPrice), auxPrice: o.auxPrice === '' ? undefined : Number(o.auxPrice),
      outsideRth: o.outsideRth, parentId: o.parentId, ocaGroup: o.ocaGroup, ocaType: o.ocaType,
    });
    delete order.triggered;
    this.pushOrder(order);
    if (order.status === 'Submitted') this.tryFill(order, contractFor(order.symbol));
  }

  // The working orders of `symbol` against its moving quote: limits that cross it fill there, stops
  // the quote reached trigger (a stop then fills at the quote, a stop-limit works as a limit).
  workOrders(symbol, bid, ask) {
    for (const o of orders.values()) {
      if (o.symbol !== symbol || o.status !== 'Submitted') continue;
      const buy = o.action === 'BUY';
      if (o.orderType === 'STP' || o.orderType === 'STP LMT') {
        if (!o.triggered && (buy ? ask < o.auxPrice : bid > o.auxPrice)) continue;
        o.triggered = true;
      }
      let price;
      if (o.orderType === 'STP') price = buy ? ask : bid;
      else if (o.orderType === 'LMT' || o.orderType === 'STP LMT') {
        if (buy ? o.limitPrice >= ask : o.limitPrice <= bid) price = buy ? ask : bid;
      }
      if (price === undefined) continue;
      const cap = faults.restingFillShares;
      if (cap && o.partlyFilled) continue;
      if (cap) o.partlyFilled = true;
      this.fill(o, { conId: conIdFor(symbol), price: Number(price.toFixed(2)) }, cap ? Math.min(cap, o.remaining) : undefined);
    }
  }

  // Fills `shares` of the order (all that remains when absent) at `c.price`.
  fill(order, c, shares) {
    if (order.status !== 'Submitted') return;
    const part = shares === undefined ? order.remaining : shares;
    const filled = order.filled + part;
    const average = (order.avgFillPrice * order.filled + c.price * part) / filled;
    Object.assign(order, { filled, remaining: order.quantity - filled, avgFillPrice: Math.round(average * 10000) / 10000, lastFillPrice: c.price });
    if (order.remaining === 0) {
      order.status = 'Filled';
      this.releaseChildren(order);
    }
    this.applyOca(order, part);
    this.sendExecution(order, c, part);
    const signed = order.action === 'BUY' ? part : -part;
    const p = positions.find((x) => x.account === order.account && x.symbol === order.symbol);
    const before = p ? p.position : 0;
    const closed = before !== 0 && Math.sign(signed) !== Math.sign(before) ? Math.min(Math.abs(signed), Math.abs(before)) : 0;
    // What the fill realised against the position's average cost, as the account's books take it.
    event('fill', { account: order.account, id: String(order.orderId), symbol: order.symbol, before, after: before + signed, close: false,
      price: c.price, shares: part, commission: commissionFor(part), realized: closed ? Math.round(closed * (c.price - p.avgCost) * Math.sign(before) * 1e6) / 1e6 : 0 });
    if (p) {
      const total = p.position + signed;
      if (p.position === 0 || (total !== 0 && Math.sign(total) !== Math.sign(p.position))) {
        p.avgCost = c.price; // opened, or turned through zero: the rest is at this fill's price
      } else if (Math.sign(total) === Math.sign(signed) && Math.abs(total) > Math.abs(p.position)) {
        p.avgCost = (p.avgCost * Math.abs(p.position) + c.price * Math.abs(signed)) / Math.abs(total);
      }
      p.position = total;
    } else {
      positions.push({ account: order.account, conId: c.conId, symbol: order.symbol, position: signed, avgCost: c.price });
    }
    this.pushOrder(order);
    this.pushPosition(positions.find((x) => x.account === order.account && x.symbol === order.symbol));
  }

  // A parent that filled lets its children work (after the fill is reported, as TWS does).
  releaseChildren(order) {
    for (const o of orders.values()) {
      if (o.parentId === order.orderId && o.status === 'PreSubmitted') {
        o.status = 'Submitted';
        setImmediate(() => this.pushOrder(o));
      }
    }
  }

  // A fill, even in part, of an order of an OCA group (or of a bracket's child that names no group:
  // its siblings are its group) reaches the others after it is reported: OCA type 1 cancels them;
  // 2 and 3, and the siblings, lose the shares filled, and end once none are left.
  applyOca(order, part) {
    const group = (o) => (order.ocaGroup ? o.ocaGroup === order.ocaGroup : !o.ocaGroup && order.parentId && o.parentId === order.parentId);
    for (const o of orders.values()) {
      if (o === order || !['Submitted', 'PreSubmitted'].includes(o.status) || !group(o)) continue;
      if (order.ocaGroup && order.ocaType === 1) {
        o.status = 'Cancelled';
      } else {
        o.quantity = Math.max(o.filled, o.quantity - part);
        o.remaining = o.quantity - o.filled;
        if (o.remaining <= 0) o.status = 'Cancelled';
      }
      setImmediate(() => this.pushOrder(o));
    }
  }

  cancelOrder(orderId) {
    const order = orders.get(orderId);
    event('cancel', { account: order ? order.account : '', id: String(orderId) });
    if (!order || !['Submitted', 'PreSubmitted'].includes(order.status)) {
      return this.send(errorFields(this.version, orderId, 10147, `OrderId ${orderId} that needs to be cancelled is not found.`));
    }
    if (faults.silentCancel) return;
    order.status = 'Cancelled';
    // Like TWS: the "Order Canceled" notice first, then the order's new state.
    this.send(errorFields(this.version, orderId, 202, 'Order Canceled - reason:'));
    this.pushOrder(order);
  }

  pushOrder(order) {
    saveState();
    this.send(openOrderFields(order, this.version));
    this.send(orderStatusFields(order));
    if (!this.socket.destroyed) {
      event('sent', { account: order.account, id: String(order.orderId), status: order.status, filled: order.filled,
        session: this.number });
    }
  }

  // Now and then a working order of `symbol` fills in half or is cancelled, as a market does.
  autoTrade(symbol, mid) {
    const chances = scenario.autoTrade;
    if (!chances) return;
    for (const o of orders.values()) {
      if (o.symbol !== symbol || o.status !== 'Submitted' || o.clientId !== this.clientId) continue;
      const roll = random();
      if (roll < chances.fillChance) {
        const price = o.limitPrice !== undefined && o.orderType === 'LMT' ? o.limitPrice : mid;
        this.fill(o, { conId: conIdFor(symbol), price }, Math.max(1, Math.floor(o.remaining / 2)));
      } else if (roll > 1 - chances.cancelChance) {
        o.status = 'Cancelled';
        this.send(errorFields(this.version, o.orderId, 202, 'Order Canceled - reason:'));
        this.pushOrder(o);
      }
    }
  }
}

const server = net.createServer((socket) => {
  socket.setNoDelay(true);
  new Session(socket);
});
server.listen(Number(args.port || 0), '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
  event('start', { port: server.address().port });
});
endWithParent(args);

// Faults the soak turns on and off while the simulator runs.
readCommands(args, (c) => {
  event('command', c);
  if (c.slow !== undefined) commands.slow = c.slow;
  if (c.reject !== undefined) commands.reject = c.reject;
  if (c.quoteIntervalMs !== undefined) tickIntervalMs = c.quoteIntervalMs || scenario.tickIntervalMs || 500;
  if (c.notice !== undefined) {
    const texts = { 1100: 'Connectivity between IB and Trader Workstation has been lost.',
      1101: 'Connectivity between IB and TWS has been restored- data lost.',
      1102: 'Connectivity between IB and TWS has been restored- data maintained.' };
    for (const session of clients.values()) session.send(errorFields(session.version, -1, c.notice, texts[c.notice] || ''));
  }
});
