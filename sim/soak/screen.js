// What the trader sees, read off the terminal: the quote line, the order dialog's fields and the
// orders table. `plain` is a pane captured as text, `styled` the same pane with its colours
// (tmux capture-pane -e), where the dialog's chosen side and type and the table's cursor show.

'use strict';

const ESCAPE = /\x1b\[[0-9;]*m/g;
const strip = (line) => line.replace(ESCAPE, '');
const number = (text) => (text === undefined || text === '--' ? undefined : Number(text.replace(/,/g, '')));

// The quote line: "  AAPL  Bid 187.16  Ask 187.18  Last 187.17  7 s old  │  hotkeys…". The age
// shows only once the quote is a few seconds old; absent, the quote is younger than that.
function quoteLine(plain) {
  for (const line of plain.split('\n')) {
    const m = /^ {2}(\S+) {2}(Bid (\S+) {2}Ask (\S+)|no quote)/.exec(line);
    if (!m) continue;
    const shown = line.split('│')[0];
    const age = / (\d+) s old/.exec(shown);
    return {
      symbol: m[1], bid: number(m[3]), ask: number(m[4]), ageS: age ? Number(age[1]) : 0,
      stale: /\bSTALE\b/.test(shown), delayed: /\bDELAYED\b/.test(shown),
    };
  }
  return undefined;
}

// The option a row of choices shows chosen ("BUY | SELL" with SELL on a coloured background).
function chosen(styledLine, label) {
  const from = styledLine.indexOf(label);
  if (from < 0) return undefined;
  const m = /\x1b\[4[0-7]m ?([A-Z][A-Z ]*?) ?\x1b\[0m/.exec(styledLine.slice(from));
  return m ? m[1].trim() : undefined;
}

// The order dialog's fields as they stand: its title, symbol, quantity, prices, side and type.
function dialogFields(plain, styled) {
  const lines = plain.split('\n');
  const top = lines.findIndex((l) => /┌ (Order Entry|Change Order)/.test(l));
  if (top < 0) return undefined;
  const body = lines.slice(top, top + 10).join('\n');
  const field = (name) => {
    const m = new RegExp(`${name} ([^ │▌]+)`).exec(body);
    return m ? m[1] : undefined;
  };
  const styledLines = (styled || '').split('\n').slice(top, top + 10);
  const sideLine = styledLines.find((l) => strip(l).includes('Side ')) || '';
  const title = /┌ ((Order Entry|Change Order)[^─]*?) ─/.exec(lines[top]);
  return {
    title: title ? title[1].trim() : '', symbol: field('Symbol'), quantity: number(field('Qty')),
    price: number(field('Price')), stop: number(field('Stop')), side: chosen(sideLine, 'Side '), type: chosen(sideLine, 'Type '),
  };
}

// The orders table: the count in its title, the ids of the rows in view from the top, the row the
// cursor is on (when the table has it), and the markers for rows out of view ("▲ 3 newer").
function ordersTable(plain, styled) {
  const lines = plain.split('\n');
  const styledLines = (styled || '').split('\n');
  const top = lines.findIndex((l) => /┌ Orders \(\d+\)/.test(l));
  if (top < 0) return undefined;
  const count = Number(/┌ Orders \((\d+)\)/.exec(lines[top])[1]);
  const ids = [];
  const rows = {};
  let selected;
  let i = top + 2;
  for (; i < lines.length && !/^└/.test(lines[i]) && /^│/.test(lines[i]); i++) {
    const m = /^│\s*(\d+)\s+(\S+)\s+(BUY|SELL)\s+(STP LMT|STP L|STP|LMT|MKT)?\s*([\d,.]+)?/.exec(lines[i]);
    if (!m) continue;
    ids.push(m[1]);
    rows[m[1]] = cells(lines[i]);
    if (/\x1b\[44m/.test(styledLines[i] || '')) selected = { id: m[1], symbol: m[2], side: m[3], type: m[4], quantity: number(m[5]) };
  }
  const around = [lines[top], lines[i] || ''].join(' ');
  const above = /▲ (\d+)/.exec(around);
  const below = /▼ (\d+)/.exec(around);
  return { count, ids, rows, selected, above: above ? Number(above[1]) : 0, below: below ? Number(below[1]) : 0 };
}

// A row's words as the trader reads them, whatever the columns' widths (a narrow table parts its
// cells by one space): the key hint at the row's end ("x:cancel") is none of them.
function cells(line) {
  // A panel beside the table (level 2) begins at the table's right border.
  const end = line.indexOf('│', 1);
  return line.slice(1, end < 0 ? undefined : end).split(/\s+/).filter((c) => c && !/^[A-Za-z]:[a-z]+$/.test(c));
}

module.exports = { quoteLine, dialogFields, ordersTable, strip };
