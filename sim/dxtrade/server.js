#!/usr/bin/env node
// A DXtrade web-platform simulator: the login page and login API, the account switch, user
// settings, and the Atmosphere push channel at /client/connector, for tests and the demo.
//
//   node sim/dxtrade/server.js --scenario FILE [--port N] [--tls-cert PEM --tls-key PEM] [--log FILE]
//
// The login it accepts comes from --username/--password or SIM_USERNAME/SIM_PASSWORD. It prints
// "listening PORT" once it accepts connections. Every request (and every message a client writes
// on the push channel) is appended to the log file as one JSON line, headers in the order sent.
//
// The push channel opens with Atmosphere's default handshake ("ID|INTERVAL|X|", the scenario's
// "heartbeatMs", 60000 when absent, 0 for none), sends "X" heartbeats on that interval, the first
// state batched in one frame, and with "splitFrames" each quote message spread over two frames.
//
// Fills move the account: a position keeps its cost basis as it shrinks, the day's closed P&L
// takes what a fill realised, and equity and open P&L follow the positions at the quotes (from
// the account's cash, taken at its first fill). Stops (STOP_MARKET, STOP_LIMIT) trigger when the
// quote reaches their stopPrice, then fill as a market or limit order.
//
// With "commissionPerShare" (and "minCommission") each fill is charged that much a share (at
// least that much), summed in the order's "commission".
// With "maxOrders" an account keeps only its newest that many orders (each push sends them all,
// so a long run of orders would otherwise cost more with every order).
//
// For the soak: --seed N makes every random choice repeatable; --events FILE logs what reached the
// simulator (orders, closes, cancels), the order updates it sent and each fill with the position
// before and after; --state FILE keeps the orders, positions and figures across a restart;
// --commands 1 takes faults as JSON lines on stdin ({"slow": MS}, {"reject": N}, {"hangUp": N},
// {"dropHttp": true}, {"quoteIntervalMs": MS}). The scenario's "autoTrade": {"fillChance",
// "cancelChance"} fills half of a working order, or cancels it, with that chance at each quote.

'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const zlib = require('zlib');
const { WebSocketServer } = require('ws');
const { parseArgs, recorder, endWithParent, randomSource, eventLog, readCommands, stateFile } = require('../common');

const args = parseArgs(process.argv);
const scenario = JSON.parse(fs.readFileSync(args.scenario, 'utf8'));
const faults = scenario.faults || {};
const login = {
  username: args.username || process.env.SIM_USERNAME,
  password: args.password || process.env.SIM_PASSWORD,
};
if (!login.username || !login.password) {
  console.error('sim: give the accepted login with --username/--password or SIM_USERNAME/SIM_PASSWORD');
  process.exit(2);
}

// ---- request log ----

const record = recorder(args.log);
const event = eventLog(args.events);
const random = randomSource(args.seed);

function headerPairs(raw) {
  const pairs = [];
  for (let i = 0; i < raw.length; i += 2) pairs.push([raw[i], raw[i + 1]]);
  return pairs;
}

// ---- sessions and scenario data ----

const sessions = new Map(); // DXSESSION cookie -> { account }
const settings = Object.assign({}, scenario.userSettings || {});
const quotes = JSON.parse(JSON.stringify(scenario.quotes || {}));
const clone = (v) => JSON.parse(JSON.stringify(v || {}));
const orders = clone(scenario.orders); // account id -> orders
const positions = clone(scenario.positions); // account id -> positions
const metrics = clone(scenario.metrics); // account id -> metrics
const cash = {}; // account id -> cash, once a fill moved it
const sockets = new Set(); // open push channels: { socket, session }
const trackingIds = new Set();
const subscribed = new Set();
const depthSubscribed = new Set(); // symbols whose ORDER book is wanted
const tasSubscribed = new Set(); // symbols whose prints are wanted
const locates = new Map(); // locate order id -> { accountId, symbol, quantity, state, offer… }
let nextOrderId = 9000;
let nextLocateId = 700;
let quoteIntervalMs = scenario.quoteIntervalMs || 1000;
// When each symbol's quote last went to a client: an order's event says how old the quote it was
// priced off could at best be.
const quoteSentAt = new Map();

// What a restart carries on with.
const saved = stateFile(args.state);
const restored = saved.load();
if (restored) {
  for (const [table, from] of [[orders, restored.orders], [positions, restored.positions], [metrics, restored.metrics], [cash, restored.cash]]) {
    for (const key of Object.keys(table)) delete table[key];
    Object.assign(table, from);
  }
  nextOrderId = restored.nextOrderId;
  for (const list of Object.values(orders)) {
    for (const o of list) markClosing(o, restored.closing.includes(o.orderId));
  }
}
function saveState() {
  const closing = Object.values(orders).flat().filter((o) => o.closing).map((o) => o.orderId);
  saved.save({ orders, positions, metrics, cash, nextOrderId, closing });
}

// Whether an order closes a position: not a field of the platform's orders, so kept off the wire.
function markClosing(order, closing) {
  Object.defineProperty(order, 'closing', { value: closing, enumerable: false });
}

function cookies(req) {
  const out = {};
  for (const part of (req.headers.cookie || '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0) out[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  return out;
}

function sessionOf(req) {
  return sessions.get(cookies(req).DXSESSION);
}

function account(id) {
  return (scenario.accounts || []).find((a) => String(a.id) === String(id));
}

// ---- HTTP ----

function send(res, status, body, headers = {}) {
  res.writeHead(status, Object.assign({ 'Content-Type': 'application/json' }, headers));
  res.end(typeof body === 'string' ? body : JSON.stringify(body));
}

function loginPage(req, res) {
  const sid = crypto.randomBytes(8).toString('hex');
  const meta = faults.noCsrf ? '' : `<meta name="csrf" content="${scenario.csrf || 'csrf-token-1'}">`;
  const page = `<!DOCTYPE html><html><head><title>DXtrade</title>${meta}</head><body>login</body></html>`;
  // Compressed the way a real server does when the browser asks for it.
  const gzip = /\bgzip\b/.test(req.headers['accept-encoding'] || '');
  res.writeHead(200, Object.assign({
    'Content-Type': 'text/html; charset=UTF-8',
    'Set-Cookie': [`JSESSIONID=${sid}; Path=/; HttpOnly`, 'theme=dark; Path=/'],
  }, gzip ? { 'Content-Encoding': 'gzip' } : {}));
  res.end(gzip ? zlib.gzipSync(page) : page);
}

function authLogin(res, body) {
  if (faults.loginNotJson) return send(res, 200, '<html>maintenance</html>', { 'Content-Type': 'text/html' });
  if (faults.loginSuccessfulString) return send(res, 200, { loginInfoTO: { successful: 'true' } });
  let creds = {};
  try {
    creds = JSON.parse(body);
  } catch (e) {
    return send(res, 400, { error: 'bad request' });
  }
  if (creds.username !== login.username || creds.password !== login.password) {
    // Some servers echo the login they refused.
    return send(res, 200, { loginInfoTO: { successful: false, message: 'Invalid credentials', username: creds.username } });
  }
  const sid = crypto.randomBytes(12).toString('hex');
  sessions.set(sid, { account: scenario.currentAccount });
  send(res, 200, { loginInfoTO: { successful: true } }, { 'Set-Cookie': [`DXSESSION=${sid}; Path=/; HttpOnly`] });
}

function switchAccount(req, res, query) {
  const id = query.get('accountId');
  if (faults.switch403) {
    return send(res, 403, 'Forbidden', { 'Set-Cookie': ['SWITCH_DENIED=1; Path=/'], 'Content-Type': 'text/plain' });
  }
  const session = sessionOf(req);
  if (!session || !account(id)) return send(res, 400, { error: 'unknown account' });
  const answer = () => {
    session.account = account(id).id;
    send(res, 200, {}, { 'Set-Cookie': [`DXACCOUNT=${encodeURIComponent(id)}; Path=/`] });
  };
  if (faults.switchDelayMs) return setTimeout(answer, faults.switchDelayMs);
  answer();
}

function handle(req, res, body) {
  const url = new URL(req.url, 'http://sim');
  // `connection`: the client's port, the same for every request a kept-alive connection carries.
  record({ method: req.method, path: url.pathname, query: url.search, headers: headerPairs(req.rawHeaders), body,
    connection: req.socket.remotePort });
  if ((faults.http500 || []).includes(url.pathname)) return send(res, 500, 'Internal error', { 'Content-Type': 'text/plain' });
  if ((faults.http503 || []).includes(url.pathname)) return send(res, 503, 'Service unavailable', { 'Content-Type': 'text/plain' });
  if (req.method === 'GET' && (url.pathname === '/' || url.pathname === '')) return loginPage(req, res);
  if (req.method === 'POST' && url.pathname === '/api/auth/login') return authLogin(res, body);
  if (req.method === 'POST' && url.pathname === '/api/accounts/switch') return switchAccount(req, res, url.searchParams);
  if (req.method === 'PUT' && url.pathname === '/api/users/settings') {
    try {
      Object.assign(settings, JSON.parse(body).settings || {});
    } catch (e) {
      return send(res, 400, { error: 'bad settings' });
    }
    return send(res, 200, { status: 'OK' });
  }
  if (url.pathname.startsWith('/api/')) return trading(req, res, url, body);
  send(res, 404, { error: 'not found' });
}

function onRequest(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => handle(req, res, Buffer.concat(chunks).toString('utf8')));
}


// ---- the small broker behind the trading API ----

function positionSymbol(p) {
  return p.symbol || (p.positionKey || {}).positionCode;
}

function instrument(symbol) {
  return (scenario.instruments || []).find((i) => i.symbol === symbol);
}

function push(accountId, envelope) {
  for (const { socket, session } of sockets) {
    if (!session || String(session.account) === String(accountId)) sendOn(socket, envelope);
  }
}

// Sends one message, and logs each order update it carries once it is handed to the system.
function sendOn(socket, envelope) {
  socket.send(frame(envelope), () => logSent([envelope]));
}

// Every push carries all of an account's orders: each version is logged the first time only.
const loggedSent = new Set();
function logSent(envelopes) {
  if (!args.events) return;
  for (const e of envelopes) {
    if (e.type !== 'ORDERS') continue;
    for (const o of e.body) {
      const key = `${o.orderId}|${o.version}`;
      if (loggedSent.has(key)) continue;
      loggedSent.add(key);
      event('sent', { account: String(e.accountId), id: String(o.orderId), version: o.version, status: o.status, filled: o.filledQuantity || 0 });
    }
  }
}

function pushAccount(accountId) {
  saveState();
  push(accountId, { type: 'ORDERS', accountId, body: orders[accountId] || [] });
  push(accountId, { type: 'POSITIONS', accountId, body: positions[accountId] || [] });
  if (metrics[accountId]) push(accountId, { type: 'ACCOUNT_METRICS', accountId, body: { allMetrics: metrics[accountId] } });
}

// Fills `shares` of the order (all that remains when absent) at `price`.
function fill(order, price, shares) {
  const accountId = order.account;
  const done = order.filledQuantity || 0;
  const part = shares === undefined ? Math.abs(order.quantity) - done : shares;
  const signed = order.side === 'SELL' ? -part : part;
  order.averagePrice = Math.round((((order.averagePrice || 0) * done + price * part) / (done + part)) * 10000) / 10000;
  order.filledQuantity = done + part;
  order.remainingQuantity = Math.abs(order.quantity) - order.filledQuantity;
  if (order.remainingQuantity === 0) {
    order.status = 'COMPLETED';
    order.finalStatus = true;
  }
  order.lastFillTime = Date.now();
  order.version += 1;
  const commission = scenario.commissionPerShare ? Math.max(scenario.minCommission || 0, Math.round(part * scenario.commissionPerShare * 100) / 100) : 0;
  if (commission) order.commission = Math.round(((order.commission || 0) + commission) * 100) / 100;
  const list = (positions[accountId] = positions[accountId] || []);
  let p = list.find((x) => positionSymbol(x) === order.instrument);
  const m = metrics[accountId];
  // The account's cash, taken from its equity at the first fill: from then on equity and open P&L
  // follow the positions at the quotes.
  if (m && cash[accountId] === undefined) cash[accountId] = (m.equity || 0) - marketValue(accountId);
  if (!p) {
    const inst = instrument(order.instrument) || {};
    p = { uid: `p-${order.orderId}`, accountId: String(accountId), positionKey: { instrumentId: inst.id, positionCode: order.instrument }, quantity: 0, cost: 0, costBasis: 0, symbol: order.instrument, time: Date.now() };
    list.push(p);
  }
  const before = p.quantity;
  const basis = p.costBasis;
  const reduces = before !== 0 && Math.sign(signed) !== Math.sign(before);
  const closed = reduces ? Math.min(Math.abs(signed), Math.abs(before)) : 0;
  // What the fill realised against the position's average cost, as the account's books take it.
  event('fill', { account: String(accountId), id: String(order.orderId), symbol: order.instrument, before, after: before + signed, close: !!order.closing,
    price, shares: part, commission, realized: closed ? Math.round(closed * (price - p.cost / before) * Math.sign(before) * 1e6) / 1e6 : 0 });
  p.quantity += signed;
  if (!reduces) {
    p.cost = Math.round((p.cost + signed * price) * 100) / 100;
  } else if (Math.sign(p.quantity) === Math.sign(before)) {
    p.cost = Math.round(p.quantity * p.costBasis * 100) / 100; // what is left keeps its basis
  } else {
    p.cost = Math.round(p.quantity * price * 100) / 100; // crossed: the rest opened at this price
  }
  p.costBasis = p.quantity ? Math.round((p.cost / p.quantity) * 100) / 100 : 0;
  p.modifiedTime = Date.now();
  if (p.quantity === 0) positions[accountId] = list.filter((x) => x !== p);
  if (!m) return;
  if (typeof m.stockBuyingPower === 'number') m.stockBuyingPower = Math.round((m.stockBuyingPower - signed * price) * 100) / 100;
  if (reduces) m.dayClosedPl = Math.round(((m.dayClosedPl || 0) + closed * (price - basis) * Math.sign(before)) * 100) / 100;
  cash[accountId] -= signed * price;
  refreshMetrics(accountId);
}

// The price a position is marked at: the last trade, else the middle of bid and ask.
function markOf(symbol) {
  const q = quotes[symbol] || {};
  if (typeof q.last === 'number') return q.last;
  if (typeof q.bid === 'number' && typeof q.ask === 'number') return (q.bid + q.ask) / 2;
  return undefined;
}

function marketValue(accountId) {
  return (positions[accountId] || []).reduce((sum, p) => sum + p.quantity * (markOf(positionSymbol(p)) ?? p.costBasis), 0);
}

// Equity and open P&L from the cash and the positions at the quotes.
function refreshMetrics(accountId) {
  const m = metrics[accountId];
  if (!m || cash[accountId] === undefined) return;
  m.equity = Math.round((cash[accountId] + marketValue(accountId)) * 100) / 100;
  m.openPl = Math.round((positions[accountId] || []).reduce((sum, p) => sum + p.quantity * (markOf(positionSymbol(p)) ?? p.costBasis) - p.cost, 0) * 100) / 100;
}

// A stop triggers when the market reaches it (a sell stop at or below the bid, a buy stop at or
// above the ask); from then on it is a market order (STOP_MARKET) or a limit order (STOP_LIMIT).
function triggered(order, q) {
  if (order.triggered) return true;
  if (order.side === 'SELL' ? q.bid > order.stopPrice : q.ask < order.stopPrice) return false;
  order.triggered = true;
  return true;
}

function crossPrice(order) {
  const q = quotes[order.instrument];
  if (!q) return undefined;
  const stop = order.type === 'STOP' || order.type === 'STOP_MARKET' || order.type === 'STOP_LIMIT';
  if (stop && !triggered(order, q)) return undefined;
  if (order.type === 'MARKET' || order.type === 'STOP' || order.type === 'STOP_MARKET') return order.side === 'SELL' ? q.bid : q.ask;
  if (order.type === 'LIMIT' || order.type === 'STOP_LIMIT') {
    if (order.side !== 'SELL' && order.limitPrice >= q.ask) return q.ask;
    if (order.side === 'SELL' && order.limitPrice <= q.bid) return q.bid;
  }
  return undefined;
}

// Fills half of a working order or cancels it now and then, as a market does on its own.
function autoTrade() {
  const chances = scenario.autoTrade;
  if (!chances) return;
  for (const [accountId, list] of Object.entries(orders)) {
    let changed = false;
    for (const o of list) {
      if (o.status !== 'WORKING' || (o.stopPrice !== undefined && !o.triggered)) continue;
      const roll = random();
      const remaining = Math.abs(o.quantity) - (o.filledQuantity || 0);
      if (roll < chances.fillChance && remaining > 0) {
        fill(o, o.limitPrice || crossPrice(o) || markOf(o.instrument), Math.max(1, Math.floor(remaining / 2)));
        changed = true;
      } else if (roll > 1 - chances.cancelChance) {
        Object.assign(o, { status: 'CANCELLED', finalStatus: true, version: o.version + 1, modifiedTime: Date.now() });
        changed = true;
      }
    }
    if (changed) pushAccount(accountId);
  }
}

function reject(accountId, order, reason) {
  order.status = 'REJECTED';
  order.finalStatus = true;
  order.rejectReason = reason;
  push(accountId, { type: 'MESSAGE', accountId, body: [{ messageCategory: 'TRADE_LOG', parametersTO: { orderStatus: 'REJECTED', rejectReason: reason, symbol: order.instrument, orderKey: order.orderCode } }] });
}

function newOrder(body, closing = false) {
  const leg = (body.legs || [])[0] || {};
  const accountId = body.accountId;
  const id = nextOrderId++;
  const order = {
    account: String(accountId), orderId: id, orderCode: `O-${id}`, version: 1, clientOrderId: body.requestId, legCount: 1,
    type: body.orderType, instrument: leg.symbol, status: 'WORKING', finalStatus: false,
    side: body.orderSide, timeInForce: body.timeInForce,
    legs: [{ instrument: leg.symbol, positionEffect: leg.positionEffect, price: body.limitPrice, quantity: Math.abs(body.quantity) }],
    orderChainId: id, quantity: Math.abs(body.quantity), limitPrice: body.limitPrice, stopPrice: body.stopPrice, filledQuantity: 0,
    remainingQuantity: Math.abs(body.quantity), createdTime: Date.now(), modifiedTime: Date.now(),
  };
  markClosing(order, closing || leg.positionEffect === 'CLOSING');
  (orders[accountId] = orders[accountId] || []).unshift(order);
  if (scenario.maxOrders && orders[accountId].length > scenario.maxOrders) orders[accountId].length = scenario.maxOrders;
  if (commands.reject > 0) {
    commands.reject -= 1;
    reject(accountId, order, 'Rejected by the risk desk');
  } else if (!instrument(leg.symbol)) reject(accountId, order, `Unknown symbol ${leg.symbol}`);
  else if (!body.quantity) reject(accountId, order, 'Quantity must not be zero');
  else {
    const price = crossPrice(order);
    if (price !== undefined) fill(order, price);
  }
  pushAccount(accountId);
  return order;
}

function fillCrossingOrders() {
  for (const [accountId, list] of Object.entries(orders)) {
    let changed = false;
    for (const o of list) {
      if (o.status !== 'WORKING') continue;
      const price = crossPrice(o);
      if (price !== undefined) {
        fill(o, price);
        changed = true;
      }
    }
    if (changed) pushAccount(accountId);
  }
}

function pushSummary(symbol) {
  const q = quotes[symbol];
  const prevDayClose = q.prevDayClose !== undefined ? q.prevDayClose : Math.round(q.bid * 0.985 * 100) / 100;
  for (const { socket } of sockets) socket.send(frame({ type: 'SUMMARY', body: [{ symbol, prevDayClose, dayOpen: q.bid }] }));
}

function trusted(req) {
  return req.headers['x-csrf-token'] === (scenario.csrf || 'csrf-token-1') && trackingIds.has(req.headers['x-atmosphere-tracking-id']);
}

function parseBody(body) {
  try {
    return JSON.parse(body);
  } catch (e) {
    return undefined;
  }
}

// A locate's life: issued (PRICE_INQUIRED), offered after "locateOfferDelayMs" (200) at the
// scenario's "locateRates" per share (0.01) or refused with "locateRefusals"' reason, then accepted
// (LOCATE_OFFER_ACCEPTED, LOCATE_FILLED a moment later), declined (LOCATE_OFFER_DECLINED) or left
// to expire after "locateOfferTtlMs" (60000).
function locateWire(id) {
  const l = locates.get(id);
  const offered = l.offerPrice !== undefined;
  const wire = {
    orderId: id, accountId: l.accountId, symbol: l.symbol, state: l.state, requestedQuantity: l.quantity,
    provider: (scenario.shortLocateDestinations || ['LOCATE'])[0], createdTime: l.createdTime,
  };
  if (offered) {
    Object.assign(wire, { offerQuantity: l.quantity, offerPrice: l.offerPrice, expiresIn: l.expiresIn,
      totalPrice: Math.round(l.quantity * l.offerPrice * 100) / 100 });
  }
  if (l.rejectReason) wire.rejectReason = l.rejectReason;
  return wire;
}

function shortLocatePush(id) {
  const { accountId } = locates.get(id);
  push(accountId, { type: 'SHORT_LOCATE_ORDER', accountId, body: [locateWire(id)] });
}

function moveLocate(id, from, change) {
  const l = locates.get(id);
  if (!l || !from.includes(l.state)) return;
  Object.assign(l, change);
  shortLocatePush(id);
}

function issueLocate(accountId, symbol, quantity) {
  const id = nextLocateId++;
  locates.set(id, { accountId, symbol, quantity, state: 'PRICE_INQUIRED', createdTime: Date.now() });
  shortLocatePush(id);
  setTimeout(() => {
    const refusal = (scenario.locateRefusals || {})[symbol];
    if (refusal) return moveLocate(id, ['PRICE_INQUIRED'], { state: 'REJECTED', rejectReason: refusal });
    const ttl = scenario.locateOfferTtlMs || 60000;
    moveLocate(id, ['PRICE_INQUIRED'], { state: 'LOCATE_OFFER_RECEIVED', offerPrice: (scenario.locateRates || {})[symbol] || 0.01,
      expiresIn: Date.now() + ttl });
    setTimeout(() => moveLocate(id, ['LOCATE_OFFER_RECEIVED'], { state: 'EXPIRED' }), ttl);
  }, scenario.locateOfferDelayMs === undefined ? 200 : scenario.locateOfferDelayMs);
  return id;
}

function trading(req, res, url, body) {
  const q = url.searchParams;
  const p = url.pathname;
  if (!trusted(req)) return send(res, 403, { error: 'CSRF or tracking id mismatch' });
  if (req.method === 'POST' && p === '/api/prospectiveMetrics/orders/single') {
    const b = parseBody(body) || {};
    const m = metrics[b.accountId] || {};
    const price = b.limitPrice || ((quotes[((b.legs || [])[0] || {}).symbol] || {}).ask) || 0;
    const effect = -Math.abs(b.quantity || 0) * price;
    const answer = () => send(res, 200, { resultingBP: (m.stockBuyingPower || 0) + effect, estimatedBPEffect: effect, metrics: { potentialDayTrader: false } });
    const delay = faults.precheckDelayMs || commands.slow;
    if (delay) return setTimeout(answer, delay);
    return answer();
  }
  if (req.method === 'POST' && p === '/api/orders/single') {
    const b = parseBody(body);
    if (!b) return send(res, 400, { error: 'bad order' });
    const leg = (b.legs || [])[0] || {};
    event('order', { account: String(b.accountId), ref: b.requestId, symbol: leg.symbol, side: b.orderSide, type: b.orderType,
      quantity: Math.abs(b.quantity), closing: leg.positionEffect === 'CLOSING', id: String(nextOrderId),
      limit: b.limitPrice, stop: b.stopPrice, quoteAgeMs: quoteSentAt.has(leg.symbol) ? Date.now() - quoteSentAt.get(leg.symbol) : undefined });
    const order = newOrder(b);
    // A server that takes the order and drops the kept-alive connection before any answer.
    if (faults.orderHangUp || commands.hangUp > 0) {
      commands.hangUp = Math.max(0, (commands.hangUp || 0) - 1);
      return req.socket.destroy();
    }
    // A slow server: the order is taken at once, its answer comes late (or after the client gave up).
    const reply = () => send(res, 200, { orderId: order.orderId, status: order.status });
    const delay = faults.orderReplyDelayMs || commands.slow;
    if (delay) return setTimeout(reply, delay);
    return reply();
  }
  if (req.method === 'DELETE' && p === '/api/orders/cancel') {
    const list = orders[q.get('accountId')] || [];
    const order = list.find((o) => String(o.orderChainId) === q.get('orderChainId'));
    event('cancel', { account: String(q.get('accountId')), id: q.get('orderChainId') });
    if (!order) return send(res, 404, { error: 'no such order' });
    // A cancel the exchange has not carried out yet: taken, but the order keeps working.
    const ignored = (faults.cancelIgnored || []).map(String).includes(String(order.orderChainId));
    // A fill that races the cancel: "fillOnCancel" "all" fills the order at its price before the
    // cancel arrives, "part" fills half of it and the cancel takes the rest.
    const price = order.limitPrice || order.stopPrice;
    if (order.status === 'WORKING' && faults.fillOnCancel === 'all') fill(order, price);
    if (order.status === 'WORKING' && faults.fillOnCancel === 'part') fill(order, price, Math.floor(order.quantity / 2));
    if (order.status === 'WORKING' && !ignored) {
      order.status = 'CANCELLED';
      order.finalStatus = true;
      order.version += 1;
      order.modifiedTime = Date.now();
    }
    pushAccount(q.get('accountId'));
    return send(res, 200, { orderChainId: order.orderChainId, status: order.status });
  }
  if (req.method === 'POST' && p === '/api/positions/close') {
    const closeBody = parseBody(body) || {};
    const key = closeBody.positionKey || {};
    const accountId = key.accountId || (sessionOf(req) || {}).account;
    const position = (positions[accountId] || []).find((x) => positionSymbol(x) === key.symbol);
    event('close', { account: String(accountId), symbol: key.symbol, id: String(nextOrderId), held: position ? position.quantity : 0 });
    if (!position) return send(res, 404, { error: 'no such position' });
    const order = newOrder({ accountId, orderType: 'MARKET', orderSide: position.quantity > 0 ? 'SELL' : 'BUY', quantity: Math.abs(position.quantity), timeInForce: 'DAY', requestId: closeBody.requestId, legs: [{ symbol: key.symbol, positionEffect: 'CLOSING' }] }, true);
    // A server that takes the close and drops the kept-alive connection before any answer.
    if (faults.closeHangUp) return req.socket.destroy();
    return send(res, 200, { orderId: order.orderId });
  }
  if (req.method === 'POST' && p === '/api/orders/historyToOrders') {
    const session = sessionOf(req);
    // A server that sends a switched session its order list alone: its positions and figures
    // come only with the first state of a push channel opened on the account.
    if (session && faults.onlyOrdersAfterSwitch) {
      saveState();
      push(session.account, { type: 'ORDERS', accountId: session.account, body: orders[session.account] || [] });
    } else if (session) pushAccount(session.account);
    return send(res, 200, {});
  }
  if (req.method === 'GET' && p === '/api/suggest/multiasset') {
    const text = (q.get('text') || '').toUpperCase();
    const suggests = (scenario.instruments || []).filter((i) => i.symbol.startsWith(text)).map((i) => ({ id: i.id, name: i.symbol, description: i.description, type: i.type, exchange: 'NASDAQ', tickSize: i.priceIncrement }));
    // A slow suggestion service: "suggestDelayMs" holds each answer back that long.
    const answer = () => send(res, 200, { root: { suggests } });
    if (faults.suggestDelayMs) return setTimeout(answer, faults.suggestDelayMs);
    return answer();
  }
  if (req.method === 'GET' && p === '/api/instruments/info') {
    const inst = instrument(q.get('symbol'));
    return inst ? send(res, 200, inst) : send(res, 404, 'Not Found', { 'Content-Type': 'text/plain' });
  }
  // Quotes, books (their ORDER entries) and prints: a body of symbols to add and to remove.
  const subscriptions = {
    '/api/marketdata': [subscribed, (sym) => sym],
    '/api/marketdepth': [depthSubscribed, (e) => (e && e.modelFilter === 'ORDER' ? e.symbol : undefined)],
    '/api/timeandsale': [tasSubscribed, (sym) => sym],
  };
  if (req.method === 'PUT' && subscriptions[p]) {
    const [set, symbolOf] = subscriptions[p];
    const b = parseBody(body) || {};
    for (const sym of (b.symbolsToAdd || []).map(symbolOf)) {
      if (sym === undefined) continue;
      // A quote's first subscription brings the day's summary (the previous close: the quote's
      // "prevDayClose", else 1.5 % under its bid).
      if (set === subscribed && !set.has(sym) && quotes[sym]) pushSummary(sym);
      set.add(sym);
    }
    for (const sym of (b.symbolsToRemove || []).map(symbolOf)) if (sym !== undefined) set.delete(sym);
    return send(res, 200, {});
  }
  if (req.method === 'PUT' && p === '/api/instruments/subscribeInstrumentSymbols') {
    return send(res, 200, {});
  }
  if (req.method === 'POST' && p === '/api/shortlocate/issue') {
    const quantity = Number(q.get('quantity'));
    if (!(quantity > 0)) return send(res, 400, { error: 'quantity must be a positive number of shares' });
    if (faults.locateIssueStatus) return send(res, faults.locateIssueStatus, { error: 'short locates are closed for the day' });
    const id = issueLocate(q.get('accountId'), q.get('symbol'), quantity);
    // Taken, and the kept-alive connection dropped before the answer.
    if (faults.locateHangUp) return req.socket.destroy();
    return send(res, 200, { orderId: id });
  }
  if (req.method === 'POST' && p === '/api/shortlocate/accept') {
    const id = Number(q.get('shortLocateOrderId'));
    if (!locates.has(id)) return send(res, 404, { error: 'no such locate' });
    if (locates.get(id).state !== 'LOCATE_OFFER_RECEIVED') return send(res, 409, { error: 'the offer is no longer open' });
    moveLocate(id, ['LOCATE_OFFER_RECEIVED'], { state: 'LOCATE_OFFER_ACCEPTED' });
    setTimeout(() => moveLocate(id, ['LOCATE_OFFER_ACCEPTED'], { state: 'LOCATE_FILLED' }), 100);
    return send(res, 200, {});
  }
  if (req.method === 'POST' && p === '/api/shortlocate/decline') {
    const id = Number(q.get('locateId'));
    if (!locates.has(id)) return send(res, 404, { error: 'no such locate' });
    if (!['PRICE_INQUIRED', 'LOCATE_OFFER_RECEIVED'].includes(locates.get(id).state)) {
      return send(res, 409, { error: 'the offer is no longer open' });
    }
    moveLocate(id, ['PRICE_INQUIRED', 'LOCATE_OFFER_RECEIVED'], { state: 'LOCATE_OFFER_DECLINED' });
    return send(res, 200, {});
  }
  return send(res, 404, { error: 'not found' });
}

// ---- push channel ----

function frame(envelope) {
  const text = JSON.stringify(envelope);
  return `${text.length}|${text}`;
}

function snapshot(accountId) {
  const byAccount = (table) => table[accountId] || [];
  const current = account(accountId);
  const messages = [];
  if (!faults.noAccounts) {
    messages.push({ type: 'ACCOUNTS', body: { currentAccount: current || null, availableAccounts: scenario.accounts || [] } });
  }
  messages.push({ type: 'USER_SETTINGS', body: { settings } });
  messages.push({ type: 'CMEG_DEFAULT_BROKERAGE_ROUTING', body: { defaultRoutes: scenario.defaultRoutes || {} } });
  if (scenario.shortLocateDestinations) {
    messages.push({ type: 'SHORT_LOCATE_DESTINATIONS', body: { destinationCodes: scenario.shortLocateDestinations } });
  }
  messages.push({ type: 'INSTRUMENTS', body: scenario.instruments || [] });
  const ownLocates = [...locates.keys()].filter((id) => String(locates.get(id).accountId) === String(accountId));
  if (ownLocates.length) messages.push({ type: 'SHORT_LOCATE_ORDER', accountId, body: ownLocates.map(locateWire) });
  if (metrics[accountId]) messages.push({ type: 'ACCOUNT_METRICS', accountId, body: { allMetrics: metrics[accountId] } });
  messages.push({ type: 'POSITIONS', accountId, body: byAccount(positions) });
  messages.push({ type: 'ORDERS', accountId, body: byAccount(orders) });
  return messages;
}

function moveQuotes() {
  for (const q of Object.values(quotes)) {
    // A quote's "step" moves it by that much every interval instead of a random few cents.
    const step = q.step !== undefined ? q.step : Math.round((random() - 0.5) * 4) / 100;
    q.bid = Math.round((q.bid + step) * 100) / 100;
    q.ask = Math.round((q.bid + (q.spread || 0.02)) * 100) / 100;
  }
}

// A book of five levels a cent apart around the symbol's quote, sizes in round lots.
function ladder(symbol, q) {
  const level = (price) => {
    const size = 100 * (1 + Math.floor(random() * 20));
    return { price: Math.round(price * 100) / 100, size, marketMakerTOs: [{ exchangeCode: 'NSDQ', size }] };
  };
  const bids = [], asks = [];
  for (let i = 0; i < 5; i++) {
    bids.push(level(q.bid - i * 0.01));
    asks.push(level(q.ask + i * 0.01));
  }
  return { orderBookSymbol: { symbol, modelFilter: 'ORDER' }, bids, asks };
}

// One to three prints at the bid, the ask or between.
function prints(q) {
  const list = [];
  const count = 1 + Math.floor(random() * 3);
  for (let i = 0; i < count; i++) {
    const where = random();
    const price = where < 0.4 ? q.bid : where < 0.8 ? q.ask : Math.round(((q.bid + q.ask) / 2) * 1000) / 1000;
    const size = random() < 0.1 ? 6000 : 100 * (1 + Math.floor(random() * 5));
    list.push({ time: Date.now(), exchangeCode: ['Q', 'N', 'D', 'P'][Math.floor(random() * 4)], price, size, type: 'TRADE' });
  }
  return list;
}

// With "splitFrames", a message spread over two frames, cut inside its length prefix or its text.
function sendSplit(socket, text) {
  if (!scenario.splitFrames) return socket.send(text);
  const cut = 1 + Math.floor(random() * (text.length - 1));
  socket.send(text.slice(0, cut));
  socket.send(text.slice(cut));
}

function pushLevel2(socket) {
  const books = [...depthSubscribed].filter((sym) => quotes[sym]).map((sym) => ladder(sym, quotes[sym]));
  if (books.length) socket.send(frame({ type: 'LADDER', body: books }));
  const sales = [...tasSubscribed].filter((sym) => quotes[sym]).map((symbol) => ({ symbol, list: prints(quotes[symbol]) }));
  if (sales.length) socket.send(frame({ type: 'TIME_AND_SALE', body: sales }));
}

function onPushChannel(socket, req) {
  record({ method: 'GET', path: '/client/connector', query: new URL(req.url, 'http://sim').search, headers: headerPairs(req.rawHeaders), body: '' });
  const session = sessionOf(req);
  const trackingId = crypto.randomUUID();
  trackingIds.add(trackingId);
  // Atmosphere's default first message: the tracking id, the heartbeat interval the client is to
  // keep (ms) and its padding, behind the message's length. The server's own heartbeats follow.
  const heartbeatMs = scenario.heartbeatMs === undefined ? 60000 : scenario.heartbeatMs;
  const hello = `${trackingId}|${heartbeatMs}|X|`;
  socket.send(`${hello.length}|${hello}`);
  const beat = heartbeatMs > 0 ? setInterval(() => socket.send('1|X'), heartbeatMs) : null;
  if (faults.malformedFrames) {
    socket.send('12|{"type":"ORD');
    socket.send(Buffer.from([0, 1, 2]));
  }
  // A session switched away from its login account no longer sees the short-locate lists.
  const switched = session && session.account !== scenario.currentAccount;
  // The first state comes as one frame of several messages, as Atmosphere batches what is queued.
  const first = snapshot(session ? session.account : scenario.currentAccount)
    .filter((m) => !(switched && faults.noShortLocatesAfterSwitch && m.type === 'SHORT_LOCATE_DESTINATIONS'));
  socket.send(first.map(frame).join(''), () => logSent(first));
  if (faults.closeDuringDrain) {
    clearInterval(beat);
    return socket.close();
  }
  const entry = { socket, session };
  sockets.add(entry);

  socket.on('message', (data) => {
    const text = data.toString('utf8');
    record({ ws: text });
    try {
      const message = JSON.parse(text);
      if (message.type === 'SAVE_USER_SETTINGS') {
        Object.assign(settings, (message.body || {}).settings || {});
        socket.send(frame({ type: 'USER_SETTINGS', body: { settings } }));
      }
    } catch (e) {
      // not JSON: logged, otherwise ignored
    }
  });
  let timer;
  const tick = () => {
    timer = setTimeout(tick, quoteIntervalMs);
    moveQuotes();
    fillCrossingOrders();
    autoTrade();
    const body = Object.entries(quotes).filter(([symbol]) => subscribed.has(symbol)).map(([symbol, q]) => ({
      symbol, bid: q.bid, ask: q.ask, markPrice: Math.round(((q.bid + q.ask) / 2) * 1000) / 1000, date: Date.now(),
    }));
    if (body.length) sendSplit(socket, frame({ type: 'QUOTE', body }));
    for (const q of body) quoteSentAt.set(q.symbol, q.date);
    pushLevel2(socket);
  };
  timer = setTimeout(tick, quoteIntervalMs);
  socket.on('close', (code) => {
    clearTimeout(timer);
    clearInterval(beat);
    sockets.delete(entry);
    record({ wsClose: code });
  });
}

// ---- start ----

const server = args['tls-cert']
  ? https.createServer({ cert: fs.readFileSync(args['tls-cert']), key: fs.readFileSync(args['tls-key']) }, onRequest)
  : http.createServer(onRequest);
const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  if (new URL(req.url, 'http://sim').pathname !== '/client/connector') return socket.destroy();
  if (faults.redirectUpgrade && !req.url.includes('redirected=1')) {
    record({ method: 'GET', path: '/client/connector', query: 'redirect', headers: headerPairs(req.rawHeaders), body: '' });
    socket.end(`HTTP/1.1 302 Found\r\nLocation: ${req.url}&redirected=1\r\nContent-Length: 0\r\n\r\n`);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => onPushChannel(ws, req));
});
server.listen(Number(args.port || 0), args.host || '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
  event('start', { port: server.address().port });
});
endWithParent(args);

// Faults the soak turns on and off while the simulator runs.
const commands = { slow: 0, reject: 0, hangUp: 0 };
readCommands(args, (c) => {
  event('command', c);
  if (c.slow !== undefined) commands.slow = c.slow;
  if (c.reject !== undefined) commands.reject = c.reject;
  if (c.hangUp !== undefined) commands.hangUp = c.hangUp;
  if (c.quoteIntervalMs !== undefined) quoteIntervalMs = c.quoteIntervalMs || scenario.quoteIntervalMs || 1000;
  if (c.dropHttp) server.closeIdleConnections();
});
