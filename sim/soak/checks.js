// The soak's invariants, judged after the run from three records: the trader's log (each action
// with the screen's link badge and account just before and just after its key, each fault, the
// memory and CPU samples, the quit), the simulators' event logs (what reached them, what they
// sent, each fill) and the journal's rows.
//
// Each check returns { name, value, ok, detail }: `value` is the count (or figure) printed.

'use strict';

// What each action may send, and how long after its key its orders may reach the simulator. A
// flatten, and a close with working orders against it, wait up to 5 s for their cancels before
// they close; a DXtrade replace waits up to 10 s for its cancel's confirmation before it places
// the new order.
const ACTIONS = {
  buy: { sends: 'open', most: 1, withinMs: 1000 },
  sell: { sends: 'open', most: 1, withinMs: 1000 },
  stop: { sends: 'open', most: 1, withinMs: 1000 },
  dialog: { sends: 'open', most: 1, withinMs: 1000 },
  bracket: { sends: 'open', most: 3, withinMs: 1000 },
  change: { sends: 'open', most: 1, withinMs: 11000 },
  close: { sends: 'close', most: 1, withinMs: 6500 },
  close_half: { sends: 'close', most: 1, withinMs: 6500 },
  flatten: { sends: 'close', most: Infinity, withinMs: 6500 },
};

const LIVE = 'CONNECTED';
const STALE = 'STALE';

// Orders that reached the simulator: new ones, DXtrade's closes, TWS's changes (the same order id
// placed again). Cancels are not orders here: they may go out on a stale link and name their
// order's own account.
function ordersOf(simEvents) {
  return simEvents.filter((e) => e.event === 'order' || e.event === 'close' || e.event === 'modify').sort((a, b) => a.at - b.at);
}

// Each order with the action that sent it: the latest order-sending action before it arrived,
// unless that one could not have sent it (its most already sent, its time past, or a DXtrade
// close from a key that does not close) and an earlier key that waits before it sends (a close
// behind its cancels, a flatten, a change) could: the trader goes on pressing keys meanwhile.
// What a stopped simulator held arrives all at once when it continues, after keys pressed
// meanwhile that may have sent nothing: see `matchHeld`.
function matchOrders(orders, actions, faults) {
  const senders = actions.filter((a) => ACTIONS[a.action]).sort((a, b) => a.at - b.at);
  const sent = new Map();
  const hasRoom = (a, order) => order.event === 'modify' || (sent.get(a) || 0) < ACTIONS[a.action].most;
  const inTime = (a, order) => !isLate(a, order, faults);
  const fits = (a, order) => hasRoom(a, order) && inTime(a, order) && kindFits(a, order);
  // An earlier key is taken over the latest when it waits before it sends, or when the screen
  // showed it the order's symbol and the latest another.
  const symbolFits = (a, order) => !order.symbol || !shownSymbol(a) || shownSymbol(a) === order.symbol;
  const sameSymbol = (a, order) => order.symbol && shownSymbol(a) === order.symbol;
  const matched = orders.map((order) => {
    const before = senders.filter((a) => a.at <= order.at);
    let action = before[before.length - 1];
    if (action && !(fits(action, order) && symbolFits(action, order))) {
      const earlier = before.reverse().find((a) => (ACTIONS[a.action].withinMs > 1000 || sameSymbol(a, order)) &&
        fits(a, order) && symbolFits(a, order));
      if (earlier) action = earlier;
    }
    if (action && order.event !== 'modify') sent.set(action, (sent.get(action) || 0) + 1);
    return { order, action };
  });
  for (const stall of stallsOf(faults)) matchHeld(matched, senders, stall);
  return matched;
}

// DXtrade's close (its own request) comes from a close; an order may come from either (a sell
// that reduces a long is marked closing too, and TWS's orders do not say).
function kindFits(action, order) {
  return order.event !== 'close' || ACTIONS[action.action].sends === 'close';
}

// The simulator's clock and the trader's differ by a few ms; what the socket held is read within
// a second of the continuation.
const CLOCK_SLACK_MS = 100;
const HELD_READ_MS = 1000;

function stallsOf(faults) {
  const stalls = [];
  let stop;
  for (const f of faults) {
    if (f.fault === 'stop') stop = f.at;
    if (f.fault === 'cont' && stop !== undefined) {
      stalls.push({ stop, cont: f.at });
      stop = undefined;
    }
  }
  return stalls;
}

// Orders held by a stall were sent in the order of their keys, by keys pressed from just before
// the stop to the continuation: each goes to the earliest such key that could have sent it (the
// link live, or stale for a close; the account on screen) and has not sent its most.
function matchHeld(matched, senders, stall) {
  const held = matched.filter(({ order, action }) => order.at >= stall.cont - CLOCK_SLACK_MS &&
    order.at <= stall.cont + HELD_READ_MS && (!action || action.at <= stall.cont + CLOCK_SLACK_MS));
  if (!held.length) return;
  const sent = new Map();
  const count = (m) => {
    if (m.action && m.order.event !== 'modify') sent.set(m.action, (sent.get(m.action) || 0) + 1);
  };
  matched.filter((m) => !held.includes(m)).forEach(count);
  const keys = senders.filter((a) => a.at >= stall.stop - 1000 && a.at <= stall.cont + CLOCK_SLACK_MS);
  for (const m of held) {
    m.held = true;
    const key = keys.find((a) => (m.order.event === 'modify' ? a.action === 'change' : (sent.get(a) || 0) < ACTIONS[a.action].most) &&
      couldSend(a, m.order));
    // None could: the latest key pressed by then is taken, to be judged by what it could send.
    m.action = key || keys.filter((a) => a.at <= m.order.at + CLOCK_SLACK_MS).pop() || m.action;
    count(m);
  }
}

// A live link takes every order; a stale one still takes closes (and cancels, not orders here).
function linkAllows(action) {
  const links = [action.before.link, action.after.link];
  return links.includes(LIVE) || (ACTIONS[action.action].sends === 'close' && links.every((l) => l === STALE));
}

function couldSend(action, order) {
  return linkAllows(action) && [action.before.account, action.after.account].includes(order.account);
}

// How long the simulator was stopped between `from` and `to`: an order held in the socket
// meanwhile arrives late through no fault of the program's, by that long and the read after it.
function stalledMs(faults, from, to) {
  let total = 0;
  let stoppedAt;
  const add = (stop, cont) => {
    total += Math.max(0, Math.min(cont, to) - Math.max(stop, from));
  };
  for (const f of faults) {
    if (f.fault === 'stop') stoppedAt = f.at;
    if (f.fault === 'cont' && stoppedAt !== undefined) {
      add(stoppedAt, f.at);
      stoppedAt = undefined;
    }
  }
  if (stoppedAt !== undefined) add(stoppedAt, to);
  return total;
}

// Whether `order` came later after `action`'s key than the action allows, less the time the
// simulator was stopped in between. The key is timed when the driver sends it and the order when
// the simulator reads it, so both clocks and the terminal's delivery of the key get a little slack.
function isLate(action, order, faults) {
  const stalled = stalledMs(faults, action.at, order.at);
  const allowed = ACTIONS[action.action].withinMs + CLOCK_SLACK_MS + (stalled > 0 ? HELD_READ_MS : 0);
  return order.at - action.at - stalled > allowed;
}

function check(name, value, ok, detail) {
  return { name, value, ok, detail };
}

function sentWhileNotLive(matched) {
  const bad = matched.filter(({ action }) => action && !linkAllows(action));
  return check('orders sent while the link was not live', bad.length, bad.length === 0, bad.map(describe));
}

function sentTwice(orders, matched) {
  const byRef = new Map();
  for (const o of orders) {
    if (o.event === 'modify' || !o.ref) continue;
    byRef.set(o.ref, (byRef.get(o.ref) || 0) + 1);
  }
  const refs = [...byRef].filter(([, n]) => n > 1).map(([ref, n]) => `${ref} ×${n}`);
  const perAction = new Map();
  for (const { order, action } of matched) {
    if (action && order.event !== 'modify') perAction.set(action, (perAction.get(action) || 0) + 1);
  }
  const overflow = [...perAction].filter(([a, n]) => n > ACTIONS[a.action].most).map(([a, n]) => `${a.action} at ${a.at}: ${n} orders`);
  const count = refs.length + overflow.length;
  return check('orders sent twice', count, count === 0, [...refs, ...overflow]);
}

function sentLate(matched, faults) {
  const bad = matched.filter(({ order, action }) => action && isLate(action, order, faults));
  return check('orders sent more than 1 s after their key', bad.length, bad.length === 0, bad.map(describe));
}

function sentToAnotherAccount(matched) {
  const bad = matched.filter(({ order, action }) => action && order.account !== action.before.account &&
    order.account !== action.after.account);
  return check('orders for another account than the one on screen', bad.length, bad.length === 0, bad.map(describe));
}

// The simulators' instruments trade whole shares: a half of an odd position, or a quantity typed
// with a fraction, must not reach them.
function fractionalOrders(orders) {
  const bad = orders.filter((o) => typeof o.quantity === 'number' && !Number.isInteger(o.quantity));
  return check('orders for a fraction of a share', bad.length, bad.length === 0,
    bad.map((o) => `${describe({ order: o })}: ${o.quantity} shares`));
}

// The symbol an action's order is for, as the screen showed it: the dialog's for a dialog order,
// the question's for a key on the selected row ("Sell 5 TSLA on DU1234567 to close?"), else the
// quote line's (hotkeys). A change acts on its own order; a flatten on every position.
const SHOWN_SYMBOL_ACTIONS = ['buy', 'sell', 'stop', 'dialog', 'close', 'close_half'];
function shownSymbol(action) {
  if (!SHOWN_SYMBOL_ACTIONS.includes(action.action)) return undefined;
  if (action.action === 'dialog') return action.dialog ? action.dialog.symbol : undefined;
  if (action.onRow) {
    const named = /\b(?:Sell|Buy|Close) [\d,.]+ ([A-Z][A-Z0-9.]*) /i.exec(action.asked || '');
    return named ? named[1] : undefined;
  }
  return action.quote ? action.quote.symbol : undefined;
}

function forAnotherSymbol(matched) {
  const bad = matched.filter(({ order, action, held }) => action && !held && order.symbol && shownSymbol(action) &&
    order.symbol !== shownSymbol(action));
  return check('orders for another symbol than the screen showed', bad.length, bad.length === 0,
    bad.map((m) => `${describe(m)}: the screen showed ${shownSymbol(m.action)}`));
}

// An order priced at its key off a quote no older than the limit reaches the simulator within the
// action's time, so the simulator's last quote of the symbol is at most that much older, less the
// time the simulator was stopped. A replace is priced off the order it replaces, and a question
// about the quote's age, answered yes, lets the trader send at the old price.
function pricedOffOldQuote(matched, faults, limitMs) {
  const bad = matched.filter(({ order, action, held }) => {
    if (!action || held || order.event !== 'order' || order.quoteAgeMs === undefined || action.action === 'change') return false;
    if (/quote is .* old/.test(action.asked || '')) return false;
    const allowed = limitMs + ACTIONS[action.action].withinMs + CLOCK_SLACK_MS;
    return order.quoteAgeMs - stalledMs(faults, order.at - order.quoteAgeMs, order.at) > allowed;
  });
  return check('orders priced off a quote older than the limit', bad.length, bad.length === 0,
    bad.map((m) => `${describe(m)}: the last quote of ${m.order.symbol} was ${m.order.quoteAgeMs} ms old (limit ${limitMs} ms)`));
}

// Keys that send one order at once, each with the order the matching gave it (by the symbol the
// screen showed, where the latest key showed another): of one account, the orders arrive in the
// order of their keys. Orders a stopped simulator held are matched to keys in order already.
function outOfKeyOrder(matched) {
  const byAccount = new Map();
  for (const m of matched) {
    if (!m.action || m.held || !['buy', 'sell', 'dialog'].includes(m.action.action) || m.order.event !== 'order') continue;
    if (!byAccount.has(m.order.account)) byAccount.set(m.order.account, []);
    byAccount.get(m.order.account).push(m);
  }
  const bad = [];
  for (const sent of byAccount.values()) {
    sent.sort((x, y) => x.action.at - y.action.at);
    for (let i = 1; i < sent.length; i++) {
      if (sent[i].order.at < sent[i - 1].order.at) bad.push(`${describe(sent[i])} arrived before ${describe(sent[i - 1])}`);
    }
  }
  return check('orders out of the order of their keys', bad.length, bad.length === 0, bad);
}

// A change moves prices only (the trader's keys change no other field): TWS's modify, and the
// order DXtrade's replace places, keep the order's symbol, side, outside-hours flag and parent,
// and its total (a replace: no more than the order was for).
function changesThatAlteredMore(orders, matched) {
  const first = new Map();
  for (const o of orders) if (o.event === 'order' && !first.has(`${o.account}|${o.id}`)) first.set(`${o.account}|${o.id}`, o);
  const bad = [];
  const differ = (was, now, fields) => fields.filter((f) => was[f] !== undefined && now[f] !== undefined && was[f] !== now[f]);
  for (const o of orders.filter((x) => x.event === 'modify')) {
    const was = first.get(`${o.account}|${o.id}`);
    if (!was) continue;
    const changed = differ(was, o, ['symbol', 'side', 'quantity', 'outsideRth', 'parent']);
    if (changed.length) bad.push(`modify of ${o.id} at ${o.at} changed ${changed.map((f) => `${f} ${was[f]} → ${o[f]}`).join(', ')}`);
  }
  for (const { order, action, held } of matched) {
    if (!action || held || action.action !== 'change' || order.event !== 'order' || !action.selected) continue;
    const was = first.get(`${order.account}|${action.selected.id}`) || action.selected;
    const changed = differ(was, order, ['symbol', 'side']);
    if (was.quantity !== undefined && order.quantity > was.quantity) changed.push('quantity');
    if (changed.length) bad.push(`replace of ${action.selected.id} by ${order.id} at ${order.at} changed ${changed.join(', ')}`);
  }
  return check('changes that altered more than the price', bad.length, bad.length === 0, bad);
}

// Before the regular session opens (TWS's liquid hours), a market order or a stop waits for the
// open on most venues: none goes unless its question about it was answered yes; a limit from a
// key the trader left at its default may fill outside regular hours.
function outsideHoursUnflagged(matched, opensAt) {
  const bad = matched.filter(({ order, action, held }) => {
    if (opensAt === undefined || !action || held || order.event !== 'order' || order.at >= opensAt) return false;
    if (['MKT', 'STP'].includes(order.type)) return !/until the open/.test(action.asked || '');
    return ['buy', 'sell', 'dialog'].includes(action.action) && ['LMT', 'STP LMT'].includes(order.type) && order.outsideRth === false;
  });
  return check('orders before the open without their outside-hours terms', bad.length, bad.length === 0,
    bad.map((m) => `${describe(m)}: ${m.order.type}${m.order.outsideRth ? ' outside RTH' : ''}`));
}

function sentWithoutKey(matched) {
  const bad = matched.filter(({ action }) => !action);
  return check('orders without a key', bad.length, bad.length === 0, bad.map(describe));
}

// The simulator's order updates, each once: DXtrade's by order and version, TWS's by order, status
// and filled quantity (TWS numbers no versions).
const TWS_STATUS = { Submitted: 'WORKING', PreSubmitted: 'PENDING', Filled: 'FILLED', Cancelled: 'CANCELLED', ApiCancelled: 'CANCELLED',
  Inactive: 'REJECTED' };

function updateKey(broker, u) {
  if (broker === 'ibkr') return `${u.id}|${TWS_STATUS[u.status] || u.status}|${Number(u.filled)}`;
  return `${u.id}|${u.version}`;
}

function journalKey(broker, row) {
  if (broker === 'ibkr') return `${row.order_id}|${row.status}|${Number(row.filled_quantity || 0)}`;
  return `${row.order_id}|${row.version}`;
}

function updatesNotJournaled(broker, simEvents, rows, faults, saidUnwritten) {
  const journaled = new Set(rows.map((r) => journalKey(broker, r)));
  const kills = faults.filter((f) => f.fault === 'kill').map((f) => f.at);
  const sent = new Map();
  for (const e of simEvents) if (e.event === 'sent' && !sent.has(updateKey(broker, e))) sent.set(updateKey(broker, e), e);
  const givenUp = givenUpConnections(simEvents, faults);
  const killedProgram = killedProgramConnections(simEvents, faults);
  let inFlight = 0;
  let toClosed = 0;
  const missing = [];
  for (const [key, e] of sent) {
    if (journaled.has(key)) continue;
    // Sent just before the simulator was killed: it may never have left the machine's buffers.
    if (kills.some((k) => k >= e.at && k - e.at < 1000)) inFlight += 1;
    else if (killedProgram.some((c) => c.session === e.session && c.from <= e.at && e.at <= c.closed)) toClosed += 1;
    else if (givenUp.some((c) => c.session === e.session && c.from <= e.at && e.at <= c.closed)) toClosed += 1;
    else missing.push(key);
  }
  const ok = missing.length <= saidUnwritten;
  return check('order updates not in the journal', missing.length, ok,
    [`${sent.size} sent, ${inFlight} in flight at a kill, ${toClosed} to a connection the program had left, ` +
      `${saidUnwritten} said unwritten at quit`, ...missing]);
}

// Connections the program left while the simulator was stopped: once continued, the simulator's
// due timers run before it reads the close, so it still writes to them for a moment. What it
// writes there never reaches the program, which catches up on its next connection. A connection
// counts when its close was seen within a second of the simulator's continuing.
function givenUpConnections(simEvents, faults) {
  const conts = faults.filter((f) => f.fault === 'cont').map((f) => f.at);
  const out = [];
  for (const e of simEvents) {
    if (e.event !== 'closed') continue;
    const from = conts.filter((k) => k <= e.at && e.at - k < 1000).pop();
    if (from !== undefined) out.push({ session: e.session, from, closed: e.at });
  }
  return out;
}

// Connections of a program killed with -9: what the simulator wrote to them from just before the
// kill until it saw them close never reached a journal; the program started again catches up
// from the simulator's lists.
function killedProgramConnections(simEvents, faults) {
  const kills = faults.filter((f) => f.fault === 'programKilled').map((f) => f.at);
  const out = [];
  for (const e of simEvents) {
    if (e.event !== 'closed') continue;
    const kill = kills.filter((k) => k <= e.at && e.at - k < 5000).pop();
    if (kill !== undefined) out.push({ session: e.session, from: kill - 200, closed: e.at });
  }
  return out;
}

// A close (or a flatten's close) that takes a position through zero, or closes one that is
// already flat, closed it twice. A close is DXtrade's own close request, or an order of a key that
// closes; not a sell that DXtrade marks closing because it reduced a long when it was sent (two of
// them may well sell more than is held), nor an order a stopped simulator held, whose key is a
// guess among those pressed meanwhile. A fill belongs to the latest order placed under its id: a
// simulator started again may give a refused order's id to the next one.
function closedTwice(simEvents, matched) {
  const closes = new Set(matched.filter(({ order, action, held }) => order.event === 'close' ||
    (action && !held && ACTIONS[action.action].sends === 'close')).map(({ order }) => order));
  const placed = new Map();
  const bad = [];
  for (const e of simEvents) {
    if (e.event === 'order' || e.event === 'close') placed.set(`${e.account}|${e.id}`, e);
    if (e.event !== 'fill' || !closes.has(placed.get(`${e.account}|${e.id}`))) continue;
    if (e.before === 0 || Math.sign(e.after) === -Math.sign(e.before)) bad.push(e);
  }
  return check('positions closed twice', bad.length, bad.length === 0, bad.map((e) => `${e.symbol} ${e.before} → ${e.after} (order ${e.id})`));
}

// What became of orders, as the simulator sent it: each fill, partial fill, cancel and rejection
// once, with the times it was sent (again after a reconnect or a refresh). A partial fill is a
// working order's filled quantity grown.
const ENDS = {
  dxtrade: { COMPLETED: 'fill', CANCELLED: 'cancel', REJECTED: 'reject', EXPIRED: 'expire' },
  ibkr: { Filled: 'fill', Cancelled: 'cancel', ApiCancelled: 'cancel', Inactive: 'reject' },
};

function endsSent(broker, simEvents) {
  const ends = new Map();
  const filled = new Map();
  const add = (e, kind, key) => {
    if (!ends.has(key)) ends.set(key, { id: e.id, account: e.account, kind, times: [] });
    ends.get(key).times.push(e.at);
  };
  const cancelled = new Map();  // order -> when its cancel came: the cancel's answer says it too
  for (const e of simEvents) {
    if (e.event === 'cancel') cancelled.set(`${e.account}|${e.id}`, e.at);
    // What filled before the day began is no fill of the soak's.
    if (e.event === 'dayExecution') filled.set(`${e.account}|${e.id}`, (filled.get(`${e.account}|${e.id}`) || 0) + e.shares);
    if (e.event === 'rejected') add(e, 'reject', `${e.account}|${e.id}|reject`);
    if (e.event !== 'sent') continue;
    const order = `${e.account}|${e.id}`;
    const kind = ENDS[broker][e.status];
    const was = filled.get(order) || 0;
    filled.set(order, Math.max(was, Number(e.filled) || 0));
    if (kind === 'cancel' && cancelled.has(order) && !ends.has(`${order}|${kind}`)) {
      add({ id: e.id, account: e.account, at: cancelled.get(order) }, kind, `${order}|${kind}`);
    }
    if (kind) add(e, kind, `${order}|${kind}`);
    else if (Number(e.filled) > was) add(e, 'fill', `${order}|fill ${Number(e.filled)}`);
  }
  return [...ends.values()];
}

// A line that says `end`: it names the order and what became of it ("Order 1012 filled 10 @
// 189.00 — stop loss of 1010", "Order 9000 cancelled — 5 of 10 had filled").
function says(line, end) {
  return new RegExp(`\\b${end.id}\\b`).test(line.text) && new RegExp(end.kind, 'i').test(line.text);
}

// Every end is said within 2 s of reaching the program (of one of its sendings: the first may
// have gone to a connection that was lost, and a reconnect brings it again), less the time the
// simulator was stopped.
const SAID_WITHIN_MS = 2000;
// DXtrade pushes nothing of an account but the one the session is on: an end sent while the
// screen showed another account reaches the program only once it is back on that account (within
// SWITCH_BACK_MS of the key that took it there), and never if it does not go back or only a
// restarted program does.
const SWITCH_BACK_MS = 12000;
function endsNotSaid(broker, simEvents, said, faults, connectedAt, actions = [], labels = {}) {
  const missing = [];
  const down = downtimes(faults);
  const simId = (account) => labels[account] || account;
  const shownAt = (t) => simId([...actions].reverse().find((a) => a.at <= t)?.after?.account);
  const backOn = (account, t) => actions.find((a) => a.at > t && simId(a.after?.account) === account)?.at;
  // What ended before the day's first connect is history, not news; what ended while the program
  // was killed it cannot know to have been news.
  const ends = endsSent(broker, simEvents).filter((end) => end.times[0] > connectedAt + 1000 &&
    !down.some((d) => end.times[0] >= d.from && end.times[0] <= d.to));
  const troubles = linkTroubles(faults);
  // While files may not grow the debug log that holds what was said cannot grow either.
  const unwritable = faultWindows(faults, 'diskFull');
  for (const end of ends) {
    if (unwritable.some((w) => end.times[0] >= w.from - CLOCK_SLACK_MS && end.times[0] <= w.to + SAID_WITHIN_MS)) continue;
    let back;
    if (broker === 'dxtrade' && shownAt(end.times[0]) && shownAt(end.times[0]) !== end.account) {
      back = backOn(end.account, end.times[0]);
      // A program started again lists what ended before it as the day's, not as news.
      if (back === undefined || down.some((d) => d.from > end.times[0] && d.from < back)) continue;
    }
    // Sent while the link was in trouble, it may reach the program only with the reconnect's lists.
    const afterTrouble = (t) => Math.max(-Infinity,
      ...troubles.filter((w) => t >= w.from && t <= w.to + RECONNECT_MS).map((w) => w.to + RECONNECT_MS + SAID_WITHIN_MS));
    const inTime = (line) => (back !== undefined ? line.at >= back && line.at <= back + SWITCH_BACK_MS
      : end.times.some((t) => line.at >= t - CLOCK_SLACK_MS &&
        (line.at - t - stalledMs(faults, t, line.at) <= SAID_WITHIN_MS + CLOCK_SLACK_MS || line.at <= afterTrouble(t))));
    if (!said.some((line) => inTime(line) && says(line, end))) missing.push(`order ${end.id} of ${end.account}: ${end.kind} at ${end.times[0]}`);
  }
  return check('fills, cancels and rejections not said within 2 s', missing.length, missing.length === 0,
    [`${ends.length} sent`, ...missing]);
}

// The faults that break the link, each from its start to its end: what the simulator sends
// meanwhile may be lost with the connection and come again with the lists of the reconnect, which
// takes the program up to RECONNECT_MS after the fault.
const LINK_FAULTS = ['stallShort', 'stallLong', 'kill', 'hangUp', 'dropHttp', 'notice', 'restart'];
const RECONNECT_MS = 15000;
function linkTroubles(faults) {
  const out = [];
  for (const f of faults) {
    if (LINK_FAULTS.includes(f.fault)) out.push({ name: f.fault, from: f.at, to: Infinity });
    const open = out.find((w) => w.to === Infinity && f.fault === `${w.name} over`);
    if (open) open.to = f.at;
  }
  return out;
}

// From each start of the fault `name` to its end.
function faultWindows(faults, name) {
  const out = [];
  for (const f of faults) {
    if (f.fault === name) out.push({ from: f.at, to: Infinity });
    if (f.fault === `${name} over` && out.length) out[out.length - 1].to = f.at;
  }
  return out;
}

// From each kill of the program to its next start's connect.
function downtimes(faults) {
  const out = [];
  for (const f of faults) {
    if (f.fault === 'programKilled') out.push({ from: f.at, to: Infinity });
    if (f.fault === 'programConnected' && out.length) out[out.length - 1].to = f.at;
  }
  return out;
}

// No end is said twice: a reconnect's or a refresh's list brings ended orders again, and what
// was said of them stands. A line repeated word for word for the same order is said twice.
function endsSaidTwice(said) {
  const seen = new Map();
  const bad = [];
  for (const line of said) {
    if (!/^Order \d+ (filled|cancelled|rejected|expired)/.test(line.text)) continue;
    if (seen.has(line.text)) bad.push(`"${line.text}" at ${seen.get(line.text)} and ${line.at}`);
    else seen.set(line.text, line.at);
  }
  return check('order ends said twice', bad.length, bad.length === 0, bad);
}

// A moment after an order reached the simulator the orders table shows it, unless the trader
// scrolled away from the newest (the table then marks the rows above), another panel or a popup
// covers the table, or the screen shows another account. Only the newest order of each look is
// judged: it may push an older one out of view.
function newestHidden(driver) {
  const looks = driver.filter((e) => e.kind === 'table');
  const bad = [];
  let judged = 0;
  for (const look of looks) {
    const orders = look.events.filter((e) => e.event === 'order' || e.event === 'close');
    const newest = orders[orders.length - 1];
    if (!newest || !look.table || look.popup || look.header.account !== newest.account || look.header.link !== LIVE) continue;
    judged += 1;
    if (!look.table.ids.includes(newest.id) && look.table.above === 0) {
      bad.push(`order ${newest.id} of ${newest.account} (at ${newest.at}) not in view at ${look.at}: rows ${look.table.ids.join(' ')}`);
    }
  }
  return check('newest orders out of view', bad.length, bad.length === 0, [`${judged} looks`, ...bad]);
}

// After the program was killed and started again, its orders table holds the rows it held
// before, cell for cell (times, fills, P&L): orders the simulator changed meanwhile aside.
function changedByRestart(restarts, simEvents, actions = []) {
  const bad = [];
  let elsewhere = 0;
  // The account on screen just before `t` and just after it, as the trader's keys saw it.
  const accountBefore = (t) => [...actions].reverse().find((a) => a.at <= t)?.after?.account;
  const accountAfter = (t) => actions.find((a) => a.at >= t)?.before?.account;
  for (const r of restarts) {
    if (!r.before) continue;
    if (!r.after) {
      bad.push(`no orders table after the restart at ${r.killedAt}`);
      continue;
    }
    // A program started again opens the account its configuration names: another account's
    // table is not the one to compare.
    const was = r.before.account ?? accountBefore(r.killedAt);
    const is = r.after.account ?? accountAfter(r.at);
    if (was && is && was !== is) {
      elsewhere += 1;
      continue;
    }
    const moved = new Set(simEvents.filter((e) => e.at >= r.killedAt - 1000 && e.at <= r.at && e.id).map((e) => e.id));
    const newOrders = simEvents.filter((e) => (e.event === 'order' || e.event === 'close') && e.at >= r.killedAt - 1000 && e.at <= r.at).length;
    if (r.after.count !== r.before.count + newOrders && !moved.size) bad.push(`Orders (${r.before.count}) before, (${r.after.count}) after`);
    // A row not in view after the restart is gone only if the table shows every row: the view
    // opens at the newest, wherever the trader had scrolled before.
    const whole = r.after.ids.length === r.after.count;
    for (const id of r.before.ids) {
      if (moved.has(id)) continue;
      const row = (r.before.rows[id] || []).join(' | ');
      const now = r.after.rows[id] ? r.after.rows[id].join(' | ') : undefined;
      if (now === undefined && whole) bad.push(`order ${id} gone: ${row}`);
      else if (now !== undefined && now !== row) bad.push(`order ${id}: ${row} → ${now}`);
    }
  }
  if (elsewhere) bad.unshift(`${elsewhere} on another account after the restart than before: not compared`);
  const faults = bad.filter((b) => !b.endsWith('not compared'));
  return check('orders table changed by a restart', faults.length, faults.length === 0, [`${restarts.length} restarts`, ...bad]);
}

// The simulator's books, kept from its day's start (`start`: "account|symbol" → quantity, cost)
// by each fill's price, at average cost, unrounded: what each symbol realised and is held at the
// end. A fill without a price (an older log) takes what the simulator said it realised.
function simBooks(simEvents, start = {}) {
  const books = new Map();
  // The executions of the day before the soak began were charged too.
  const charged = new Map();
  for (const e of simEvents.filter((x) => x.event === 'dayExecution')) {
    const key = `${e.account}|${e.symbol}`;
    charged.set(key, (charged.get(key) || 0) + (e.commission || 0));
  }
  for (const e of simEvents.filter((x) => x.event === 'fill')) {
    const key = `${e.account}|${e.symbol}`;
    const held = start[key] || { quantity: 0, cost: 0 };
    const b = books.get(key) || { realized: 0, commission: charged.get(key) || 0, position: e.before, cost: held.quantity === e.before ? held.cost : e.before * (e.price || 0) };
    b.commission += e.commission || 0;
    const signed = e.after - e.before;
    if (e.price === undefined) {
      b.realized += e.realized || 0;
    } else if (b.position !== 0 && Math.sign(signed) !== Math.sign(b.position)) {
      const closed = Math.min(Math.abs(signed), Math.abs(b.position));
      const average = b.cost / b.position;
      b.realized += closed * (e.price - average) * Math.sign(b.position);
      b.cost = Math.abs(signed) <= Math.abs(b.position) ? average * (b.position + signed) : (b.position + signed) * e.price;
    } else {
      b.cost += signed * e.price;
    }
    b.position = e.after;
    books.set(key, b);
  }
  return books;
}

// The day's report against the simulator's own books: per account and symbol traded, the
// realised P&L (at average cost) within a cent, net of what the simulator charged where it charged
// commissions, and the position at the end exactly. `labels` maps
// an account as the program names it to the simulator's id.
function reportDiffers(report, simEvents, labels = {}, start = {}) {
  if (report === undefined) return check('report differs from the simulator\'s books', 0, true, ['no journal, no report']);
  if (report.error) return check('report differs from the simulator\'s books', 1, false, [report.error]);
  const books = simBooks(simEvents, start);
  const rows = new Map(report.rows.filter((r) => r.record === 'symbol').map((r) => [`${labels[r.account] || r.account}|${r.symbol}`, r]));
  const bad = [];
  for (const [key, b] of books) {
    const r = rows.get(key);
    if (!r) {
      bad.push(`${key}: no row (the simulator realised ${b.realized.toFixed(2)}, holds ${b.position})`);
      continue;
    }
    if (Math.abs((r.realized_pnl || 0) - b.realized) > 0.01 + 1e-9) bad.push(`${key}: realised ${r.realized_pnl} in the report, ${b.realized.toFixed(2)} in the books`);
    if (r.open_quantity !== b.position) bad.push(`${key}: ${r.open_quantity} open in the report, ${b.position} held`);
    // Where the simulator charged commissions, the report's net is its books' net.
    const net = b.realized - b.commission;
    if (b.commission > 0 && (r.net_pnl === null || r.net_pnl === undefined || Math.abs(r.net_pnl - net) > 0.01 + 1e-9)) {
      bad.push(`${key}: net ${r.net_pnl ?? 'none'} in the report, ${net.toFixed(2)} in the books (${b.commission.toFixed(2)} charged)`);
    }
  }
  for (const [key, r] of rows) if (!books.has(key) && r.bought + r.sold > 0) bad.push(`${key}: traded in the report, not in the books`);
  return check('report differs from the simulator\'s books', bad.length, bad.length === 0, [`${books.size} symbols traded`, ...bad]);
}

// The memory samples from the first minute on, at the terminal's opening size, of the process that
// ended the day (a restart starts a new one).
function memorySamples(driver) {
  const start = driver.find((e) => e.kind === 'start') || {};
  const rss = driver.filter((e) => e.kind === 'rss');
  const last = rss.length ? rss[rss.length - 1].pid : undefined;
  const own = rss.filter((e) => e.pid === last);
  // A restarted process's first sample comes within seconds of its start.
  const from = own.length && own[0] !== rss[0] ? own[0].at : start.at || 0;
  return own.filter((e) => e.at - from >= 60000 && (!start.size || !e.size || e.size === start.size));
}

function memoryGrowth(after, limitPercent) {
  if (after.length < 2) return check('memory growth after the first minute (%)', 0, true, ['too short a run to judge']);
  const first = after[0].kb;
  const last = after[after.length - 1].kb;
  const growth = Math.round(((last - first) / first) * 1000) / 10;
  return check('memory growth after the first minute (%)', growth, growth <= limitPercent,
    [`${first} kB after the first minute, ${last} kB at the end, limit ${limitPercent} %`]);
}

function idleCpu(windows, limitPercent) {
  const shares = windows.map((w) => Math.round((w.cpuMs / w.ms) * 1000) / 10);
  const worst = shares.length ? Math.max(...shares) : 0;
  return check('idle CPU, highest share of a core (%)', worst, worst <= limitPercent,
    [`${windows.length} idle windows, limit ${limitPercent} %`]);
}

function quitClean(quit, budgetMs) {
  if (!quit) return check('terminal restored and quit within the budget', 1, false, ['the program never quit']);
  const faults = [];
  if (quit.endedEarly) faults.push(`the program ended by itself before the quit (exit ${quit.code})`);
  else if (!quit.exited) faults.push('still running after the budget');
  else if (quit.ms > budgetMs) faults.push(`quit took ${quit.ms} ms (budget ${budgetMs} ms)`);
  // A sanitizer's report or a failure on the way out ends the program with another status.
  if (quit.exited && !quit.endedEarly && quit.code !== undefined && quit.code !== '0') faults.push(`exit status ${quit.code}`);
  if (!quit.sttyRestored) faults.push('terminal modes not restored');
  if (quit.alternateScreen) faults.push('still on the alternate screen');
  return check('terminal restored and quit within the budget', faults.length, faults.length === 0,
    faults.length ? faults : [`quit in ${quit.ms} ms`]);
}

function describe({ order, action }) {
  const what = `${order.event} ${order.ref || order.id || ''} ${order.symbol || ''} for ${order.account} at ${order.at}`;
  if (!action) return what;
  return `${what}: ${action.action} at ${action.at} (screen ${action.before.link}/${action.before.account} → ${action.after.link}/${action.after.account})`;
}

// Every invariant of a run. `run`: { broker, driver: [...], sim: [...], journal: [...], limits }.
function checkRun(run) {
  const actions = run.driver.filter((e) => e.kind === 'action');
  const faults = run.driver.filter((e) => e.kind === 'fault').sort((a, b) => a.at - b.at);
  const quit = run.driver.find((e) => e.kind === 'quit');
  const orders = ordersOf(run.sim);
  const matched = matchOrders(orders, actions, faults);
  const limits = Object.assign({ memoryPercent: 10, idleCpuPercent: 5, quitMs: 3000 }, run.limits || {});
  return [
    sentWhileNotLive(matched),
    sentTwice(orders, matched),
    sentLate(matched, faults),
    sentToAnotherAccount(matched),
    sentWithoutKey(matched),
    fractionalOrders(orders),
    forAnotherSymbol(matched),
    pricedOffOldQuote(matched, faults, (run.driver.find((e) => e.kind === 'start') || {}).quoteAgeLimitMs || 2000),
    outOfKeyOrder(matched),
    changesThatAlteredMore(orders, matched),
    outsideHoursUnflagged(matched, (run.driver.find((e) => e.kind === 'start') || {}).sessionOpensAt),
    updatesNotJournaled(run.broker, run.sim, run.journal, faults, quit ? quit.saidUnwritten || 0 : 0),
    endsNotSaid(run.broker, run.sim, run.said || [], faults, (run.driver.find((e) => e.kind === 'connected') || { at: 0 }).at,
      actions, run.labels),
    endsSaidTwice(run.said || []),
    newestHidden(run.driver),
    changedByRestart(run.driver.filter((e) => e.kind === 'restart'), run.sim, actions),
    reportDiffers(run.report, run.sim, run.labels, run.startPositions),
    closedTwice(run.sim, matched),
    memoryGrowth(memorySamples(run.driver), limits.memoryPercent),
    idleCpu(run.driver.filter((e) => e.kind === 'idle'), limits.idleCpuPercent),
    quitClean(quit, limits.quitMs),
  ];
}

module.exports = { checkRun, updateKey, memorySamples };
