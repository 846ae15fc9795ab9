#!/usr/bin/env node
// A DXtrade web-platform simulator: the login page and login API, the account switch, user
// settings, and the Atmosphere push channel at /client/connector, for tests and the demo.
//
//   node sim/dxtrade/server.js --scenario FILE [--port N] [--tls-cert PEM --tls-key PEM] [--log FILE]
//
// The login it accepts comes from --username/--password or SIM_USERNAME/SIM_PASSWORD. It prints
// "listening PORT" once it accepts connections. Every request (and every message a client writes
// on the push channel) is appended to the log file as one JSON line, headers in the order sent.

'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const zlib = require('zlib');
const { WebSocketServer } = require('ws');

function parseArgs(argv) {
  const out = {};
  for (let i = 2; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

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

function record(entry) {
  if (args.log) fs.appendFileSync(args.log, JSON.stringify(entry) + '\n');
}

function headerPairs(raw) {
  const pairs = [];
  for (let i = 0; i < raw.length; i += 2) pairs.push([raw[i], raw[i + 1]]);
  return pairs;
}

// ---- sessions and scenario data ----

const sessions = new Map(); // DXSESSION cookie -> { account }
const settings = Object.assign({}, scenario.userSettings || {});
const quotes = JSON.parse(JSON.stringify(scenario.quotes || {}));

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
  session.account = account(id).id;
  send(res, 200, {}, { 'Set-Cookie': [`DXACCOUNT=${encodeURIComponent(id)}; Path=/`] });
}

function handle(req, res, body) {
  const url = new URL(req.url, 'http://sim');
  record({ method: req.method, path: url.pathname, query: url.search, headers: headerPairs(req.rawHeaders), body });
  if ((faults.http500 || []).includes(url.pathname)) return send(res, 500, 'Internal error', { 'Content-Type': 'text/plain' });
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
  send(res, 404, { error: 'not found' });
}

function onRequest(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => handle(req, res, Buffer.concat(chunks).toString('utf8')));
}

// ---- push channel ----

function frame(envelope) {
  const text = JSON.stringify(envelope);
  return `${text.length}|${text}`;
}

function snapshot(accountId) {
  const byAccount = (table) => (table || {})[accountId] || [];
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
  if ((scenario.metrics || {})[accountId]) {
    messages.push({ type: 'ACCOUNT_METRICS', accountId, body: { allMetrics: scenario.metrics[accountId] } });
  }
  messages.push({ type: 'POSITIONS', accountId, body: byAccount(scenario.positions) });
  messages.push({ type: 'ORDERS', accountId, body: byAccount(scenario.orders) });
  return messages;
}

function moveQuotes() {
  for (const q of Object.values(quotes)) {
    const step = Math.round((Math.random() - 0.5) * 4) / 100;
    q.bid = Math.round((q.bid + step) * 100) / 100;
    q.ask = Math.round((q.bid + (q.spread || 0.02)) * 100) / 100;
  }
}

function onPushChannel(socket, req) {
  record({ method: 'GET', path: '/client/connector', query: new URL(req.url, 'http://sim').search, headers: headerPairs(req.rawHeaders), body: '' });
  const session = sessionOf(req);
  const trackingId = crypto.randomUUID();
  socket.send(`36|${trackingId}|`);
  if (faults.malformedFrames) {
    socket.send('12|{"type":"ORD');
    socket.send(Buffer.from([0, 1, 2]));
  }
  // A session switched away from its login account no longer sees the short-locate lists.
  const switched = session && session.account !== scenario.currentAccount;
  for (const m of snapshot(session ? session.account : scenario.currentAccount)) {
    if (switched && faults.noShortLocatesAfterSwitch && m.type === 'SHORT_LOCATE_DESTINATIONS') continue;
    socket.send(frame(m));
  }
  if (faults.closeDuringDrain) return socket.close();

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
  const timer = setInterval(() => {
    moveQuotes();
    const body = Object.entries(quotes).map(([symbol, q]) => ({
      symbol, bid: q.bid, ask: q.ask, markPrice: Math.round(((q.bid + q.ask) / 2) * 1000) / 1000, date: Date.now(),
    }));
    if (body.length) socket.send(frame({ type: 'QUOTE', body }));
  }, scenario.quoteIntervalMs || 1000);
  socket.on('close', (code) => {
    clearInterval(timer);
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
});
process.on('SIGTERM', () => process.exit(0));
