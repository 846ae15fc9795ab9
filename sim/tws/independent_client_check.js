#!/usr/bin/env node
// Reads the TWS simulator with an independent client of the TWS socket API (@stoqey/ib), to check
// the simulator's encoding: prints one JSON object with everything that client decoded.
//
//   node sim/tws/independent_client_check.js PORT CLIENT_ID ORDER_JSON [BOOK_RESETS]
//
// BOOK_RESETS 1: the simulator resets books (317), and the rows after the reset are read too.
// ORDER_JSON is the order to place once everything else was read:
// {"symbol", "action", "quantity", "orderType", "limitPrice", "tif", "account"}.

'use strict';

const { IBApi, EventName } = require('@stoqey/ib');

const [port, clientId, orderJson] = process.argv.slice(2);
const toPlace = JSON.parse(orderJson);
const ib = new IBApi({ host: '127.0.0.1', port: Number(port) });
const out = { errors: [] };
const timer = setTimeout(() => finish(3), 15000);

function finish(code) {
  clearTimeout(timer);
  process.stdout.write(JSON.stringify(out) + '\n');
  ib.disconnect();
  process.exit(code);
}

// Resolves with the values collected until `endEvent` fires (or the first value when none).
function collect(event, endEvent, start, map) {
  return new Promise((resolve) => {
    const items = [];
    const onItem = (...a) => {
      items.push(map(...a));
      if (!endEvent) done();
    };
    const done = () => {
      ib.off(event, onItem);
      if (endEvent) ib.off(endEvent, done);
      resolve(items);
    };
    ib.on(event, onItem);
    if (endEvent) ib.on(endEvent, done);
    start();
  });
}

ib.on(EventName.error, (err, code, reqId) => out.errors.push({ code, reqId, message: String(err && err.message) }));

ib.once(EventName.nextValidId, async (nextId) => {
  out.nextValidId = nextId;
  out.serverVersion = ib.serverVersion;
  out.accounts = (await collect(EventName.managedAccounts, null, () => ib.reqManagedAccts(), (a) => a))[0];
  out.positions = await collect(EventName.position, EventName.positionEnd, () => ib.reqPositions(),
    (account, c, pos, avgCost) => ({ account, symbol: c.symbol, conId: c.conId, position: pos, avgCost }));
  out.positionsMulti = await collect(EventName.positionMulti, EventName.positionMultiEnd,
    () => ib.reqPositionsMulti(12, toPlace.account, ''),
    (reqId, account, modelCode, c, pos, avgCost) => ({ reqId, account, symbol: c.symbol, position: pos, avgCost }));
  ib.cancelPositionsMulti(12);
  const orders = [];
  out.statuses = await new Promise((resolve) => {
    const statuses = [];
    const onOrder = (id, c, o, state) => orders.push({ orderId: id, symbol: c.symbol, action: o.action,
      quantity: o.totalQuantity, orderType: o.orderType, limitPrice: o.lmtPrice, tif: o.tif, account: o.account,
      outsideRth: o.outsideRth, parentId: o.parentId, ocaGroup: o.ocaGroup, ocaType: o.ocaType, status: state.status });
    const onStatus = (id, status, filled, remaining, avgFillPrice) => statuses.push({ orderId: id, status, filled, remaining, avgFillPrice });
    ib.on(EventName.openOrder, onOrder).on(EventName.orderStatus, onStatus);
    ib.once(EventName.openOrderEnd, () => {
      ib.off(EventName.openOrder, onOrder).off(EventName.orderStatus, onStatus);
      resolve(statuses);
    });
    ib.reqAllOpenOrders();
  });
  out.openOrders = orders;
  out.summary = await collect(EventName.accountSummary, EventName.accountSummaryEnd,
    () => ib.reqAccountSummary(7, 'All', 'NetLiquidation,TotalCashValue,AccountType'),
    (reqId, account, tag, value, currency) => ({ reqId, account, tag, value, currency }));
  out.pnl = (await collect(EventName.pnl, null, () => ib.reqPnL(8, toPlace.account, ''),
    (reqId, daily, unrealized, realized) => ({ reqId, daily, unrealized, realized })))[0];
  ib.cancelPnL(8);
  out.contracts = await collect(EventName.contractDetails, EventName.contractDetailsEnd,
    () => ib.reqContractDetails(9, { symbol: toPlace.symbol, secType: 'STK', exchange: 'SMART', currency: 'USD' }),
    (reqId, d) => ({ conId: d.contract.conId, symbol: d.contract.symbol, currency: d.contract.currency,
      minTick: d.minTick, longName: d.longName, primaryExch: d.contract.primaryExch, tradingHours: d.tradingHours,
      liquidHours: d.liquidHours, timeZoneId: d.timeZoneId }));
  out.symbols = (await collect(EventName.symbolSamples, null, () => ib.reqMatchingSymbols(10, toPlace.symbol.slice(0, 3)),
    (reqId, list) => list.map((x) => ({ conId: x.contract.conId, symbol: x.contract.symbol,
      primaryExch: x.contract.primaryExch, description: x.contract.description }))))[0];
  out.ticks = await new Promise((resolve) => {
    const seen = {};
    const onTick = (reqId, tickType, price) => {
      if (reqId !== 11) return;
      seen[tickType] = price;
      if ([1, 2, 4].every((t) => seen[t] !== undefined)) {
        ib.off(EventName.tickPrice, onTick);
        resolve(seen);
      }
    };
    ib.on(EventName.tickPrice, onTick);
    ib.reqMarketDataType(3);
    ib.reqMktData(11, { symbol: toPlace.symbol, secType: 'STK', exchange: 'SMART', currency: 'USD' }, '', false, false);
  });
  ib.cancelMktData(11);
  const contract = { symbol: toPlace.symbol, secType: 'STK', exchange: 'SMART', currency: 'USD' };
  // The book's first twenty rows; when the simulator resets books, also the twenty after the reset.
  const resets = Number(process.argv[5] || 0) > 0;
  out.depth = await new Promise((resolve) => {
    const rows = [];
    let reset = -1;
    const onReset = (err, code, reqId) => {
      if (reqId === 13 && code === 317) reset = rows.length;
    };
    const onRow = (reqId, position, marketMaker, operation, side, price, size, isSmartDepth) => {
      if (reqId !== 13) return;
      rows.push({ position, marketMaker, operation, side, price, size, isSmartDepth });
      if ((!resets && rows.length === 20) || (reset >= 0 && rows.length === reset + 20)) {
        ib.off(EventName.updateMktDepthL2, onRow).off(EventName.error, onReset);
        resolve(rows);
      }
    };
    ib.on(EventName.updateMktDepthL2, onRow).on(EventName.error, onReset);
    ib.reqMktDepth(13, contract, 10, true);
  });
  ib.cancelMktDepth(13, true);
  out.trades = await new Promise((resolve) => {
    const trades = [];
    const onTrade = (reqId, tickType, time, price, size, attrib, exchange) => {
      if (reqId !== 14) return;
      trades.push({ reqId, tickType, time: Number(time), price, size, pastLimit: Boolean(attrib && attrib.pastLimit), exchange });
      if (trades.length === 3) {
        ib.off(EventName.tickByTickAllLast, onTrade);
        resolve(trades);
      }
    };
    ib.on(EventName.tickByTickAllLast, onTrade);
    ib.reqTickByTickData(14, contract, 'AllLast', 0, false);
  });
  ib.cancelTickByTickData(14);
  out.placed = await new Promise((resolve) => {
    const onStatus = (id, status, filled, remaining) => {
      if (id !== nextId) return;
      ib.off(EventName.orderStatus, onStatus);
      resolve({ orderId: id, status, filled, remaining });
    };
    ib.on(EventName.orderStatus, onStatus);
    ib.placeOrder(nextId, { symbol: toPlace.symbol, secType: 'STK', exchange: 'SMART', currency: 'USD' }, {
      action: toPlace.action, totalQuantity: toPlace.quantity, orderType: toPlace.orderType,
      lmtPrice: toPlace.limitPrice, tif: toPlace.tif, account: toPlace.account, transmit: true,
    });
  });
  finish(0);
});

ib.connect(Number(clientId));
