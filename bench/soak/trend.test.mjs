// Self-test of the soak's trend verdict: run with `node --test bench/soak/`.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { growthVerdict } from './trend.mjs'

// A repeatable noise source, so that the flat series are the same on every run.
function noise(seed) {
  let s = seed
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648 - 0.5
  }
}

// `level` at switch x, sampled every 5 switches from 0 to 700 with uniform noise of `swing` (share
// of the level, peak to peak).
function series(level, swing, seed = 7) {
  const r = noise(seed)
  const out = []
  for (let x = 0; x <= 700; x += 5) out.push({ switches: x, v: level(x) * (1 + swing * r()) })
  return out
}

const cases = [
  { name: 'steady rise of 5 % per 1,000 switches, little noise', s: series((x) => 1000 * (1 + 0.05 * (x / 1000)), 0.01), grows: true },
  { name: 'steady rise of 10 % per 1,000 switches under a third of swing', s: series((x) => 40 * (1 + 0.1 * (x / 1000)), 0.33), grows: true },
  // Flat series whose fitted line alone would pass the 2 % limit: the noise floor must hold them.
  { name: 'flat level under a third of swing', s: series(() => 40, 0.33, 11), grows: false, fitAbove: true },
  { name: 'flat level under a third of swing, other noise', s: series(() => 40, 0.33, 16), grows: false, fitAbove: true },
  { name: 'falling level', s: series((x) => 1500 * (1 - 0.04 * (x / 1000)), 0.05), grows: false },
]

for (const c of cases)
  test(c.name, () => {
    const v = growthVerdict(c.s, (s) => s.v, 100, 2)
    assert.equal(v.grows, c.grows, JSON.stringify(v))
    if (c.fitAbove) assert.ok(v.growth.percent > 2, 'the case must tilt the fitted line past the limit')
  })
