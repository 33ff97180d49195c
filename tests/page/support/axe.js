// axe-core (pinned in package-lock.json) run inside a page: the critical and
// serious violations of what is on screen, each as "rule: element".
'use strict';
const fs = require('node:fs');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Colours are read once the page is still: every transition (a theme
// change, a hover) at its end; endless animations (spinners) left running.
function settleAnimations(page) {
  return page.evaluate(async () => {
    for (let round = 0; round < 3; round++) {
      const running = document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity &&
        a.playState === 'running');
      if (running.length === 0) break;
      await Promise.all(running.map((a) => a.finished.catch(() => {})));
    }
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
}

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE_SOURCE });
  await settleAnimations(page);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    const found = [];
    for (const v of result.violations) {
      if (v.impact !== 'critical' && v.impact !== 'serious') continue;
      for (const node of v.nodes) {
        const check = node.any[0] || node.all[0] || node.none[0];
        found.push(v.id + ': ' + node.target.join(' ') + (check ? ' (' + check.message + ')' : ''));
      }
    }
    return found;
  });
}

// The violations of the screen as it is, in the light and the dark theme:
// {light: [...], dark: [...]}; the page is left in the light theme.
async function axeInBothThemes(page) {
  const out = {};
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => applyTheme(t), theme);
    out[theme] = await axeViolations(page);
  }
  await page.evaluate(() => applyTheme('light'));
  return out;
}

module.exports = { axeViolations, axeInBothThemes };
