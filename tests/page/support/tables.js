// Tables of cases for the page's pure functions, run inside the page.
'use strict';

// Runs `fn` (an expression naming a page function) on each row's input in the
// page; returns [input, expected, actual] of every row that differs.
async function mismatches(page, fn, rows) {
  return page.evaluate(({ fn, rows }) => {
    const f = window.eval(fn);
    return rows.map(([input, expected]) => [input, expected, f(...input)])
      .filter(([, expected, actual]) => JSON.stringify(expected) !== JSON.stringify(actual));
  }, { fn, rows });
}

module.exports = { mismatches };
