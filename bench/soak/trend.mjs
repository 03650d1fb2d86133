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
