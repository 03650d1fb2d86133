// Least-squares trends of the soak's samples.

// Slope and intercept of y over x, or null with fewer than two distinct x.
export function leastSquares(points) {
  const n = points.length
  if (n < 2) return null
  const mx = points.reduce((s, p) => s + p.x, 0) / n
  const my = points.reduce((s, p) => s + p.y, 0) / n
  let sxx = 0
  let sxy = 0
  for (const p of points) {
    sxx += (p.x - mx) ** 2
    sxy += (p.x - mx) * (p.y - my)
  }
  if (sxx === 0) return null
  const slope = sxy / sxx
  return { slope, intercept: my - slope * mx }
}

// Growth per 1,000 switches of one series after the warm-up, absolute and as a share of the
// fitted value at the warm-up's end.
export function growthPer1000(samples, value, warmup) {
  const points = samples.filter((s) => s.switches >= warmup && Number.isFinite(value(s))).map((s) => ({ x: s.switches, y: value(s) }))
  const fit = leastSquares(points)
  if (!fit) return null
  const base = fit.intercept + fit.slope * warmup
  return { per1000: fit.slope * 1000, percent: base > 0 ? (fit.slope * 1000 * 100) / base : NaN, points: points.length }
}

// Growth per 1,000 switches of the lowest value in each window of `size` samples after the
// warm-up. For a count that comes and goes around a steady floor (media threads a clip starts and
// ends), each sample's trend follows where in that cycle the sample fell; the floor does not. A
// leak raises the floor as well, so it still shows. Null with fewer than two windows.
export function floorGrowthPer1000(samples, value, warmup, size = 10) {
  const after = samples.filter((s) => s.switches >= warmup && Number.isFinite(value(s)))
  const windows = []
  for (let i = 0; i + size <= after.length; i += size) {
    const part = after.slice(i, i + size)
    const low = Math.min(...part.map(value))
    windows.push({ switches: part[Math.floor(size / 2)].switches, low })
  }
  if (windows.length < 2) return null
  const g = growthPer1000(windows, (w) => w.low, warmup)
  return g && { ...g, windows: windows.length }
}

const mean = (ys) => ys.reduce((s, y) => s + y, 0) / ys.length
const spread = (ys) => {
  const m = mean(ys)
  return Math.sqrt(ys.reduce((s, y) => s + (y - m) ** 2, 0) / (ys.length - 1))
}

// The mean of the last third of a series' values after the warm-up against the mean of its first
// third, with the noise floor the two thirds' spread allows: twice the standard error of the
// difference of their means. A sample that swings around a steady level moves a single sample,
// or a fitted line over few samples, by more than the target; it moves the thirds' means by less
// than this floor. Null with fewer than six samples.
export function thirdsRise(samples, value, warmup) {
  const ys = samples.filter((s) => s.switches >= warmup && Number.isFinite(value(s))).map(value)
  const n = Math.floor(ys.length / 3)
  if (n < 2) return null
  const first = ys.slice(0, n)
  const last = ys.slice(-n)
  const noise = 2 * Math.sqrt(spread(first) ** 2 / n + spread(last) ** 2 / n)
  return { first: mean(first), last: mean(last), rise: mean(last) - mean(first), noise }
}

// A series grows when its fitted growth is above the limit (percent per 1,000 switches) and its
// last third stands above its first by more than the noise floor: growth that is real shows in
// both, a fitted line tilted by noise only in the first. Answers both figures and the verdict.
export function growthVerdict(samples, value, warmup, limitPercent) {
  const growth = growthPer1000(samples, value, warmup)
  const rise = thirdsRise(samples, value, warmup)
  const grows = !!growth && growth.percent > limitPercent && (!rise || rise.rise > rise.noise)
  return { growth, rise, grows }
}
