// Fair rounds for the page and program benchmarks: contenders run interleaved, in a rotated order
// each round (ABAB..., BABA...), for at least 5 rounds; results are medians with their spread, and
// ratios are of medians with the spread of the per-round ratios.
import { loadavg } from 'node:os'

export const ROUNDS = Math.max(5, Number(process.env.PVQ_BENCH_ROUNDS) || 5)

/**
 * Runs every contender once per round, the order rotated each round. `contenders` maps a name to
 * an async function answering a number (or an object with a numeric `ms`, kept whole).
 * Answers name -> list of results in round order.
 */
export async function interleaved(contenders, rounds = ROUNDS) {
  const names = Object.keys(contenders)
  const out = Object.fromEntries(names.map((n) => [n, []]))
  for (let r = 0; r < rounds; r++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(i + r) % names.length]
      out[name].push(await contenders[name](r))
    }
  }
  return out
}

const valueOf = (x) => (typeof x === 'number' ? x : x.ms)

export function median(xs) {
  const v = xs.map(valueOf).sort((a, b) => a - b)
  const n = v.length
  return n === 0 ? NaN : n % 2 ? v[n >> 1] : (v[n / 2 - 1] + v[n / 2]) / 2
}

/** "median [min..max]" with `digits` decimals. */
export function spread(xs, digits = 1) {
  const v = xs.map(valueOf)
  return `${median(v).toFixed(digits)} [${Math.min(...v).toFixed(digits)}..${Math.max(...v).toFixed(digits)}]`
}

/** Ratio of medians, with the spread of the per-round ratios. */
export function ratio(ours, base) {
  const each = ours.map((x, i) => valueOf(x) / valueOf(base[i]))
  return `${(median(ours) / median(base)).toFixed(2)} (per round ${spread(each, 2)})`
}

/** The machine's load while the bench ran, to judge its figures by. */
export function loadText() {
  return `load average ${loadavg()
    .map((x) => x.toFixed(2))
    .join(' / ')}`
}

export const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`
