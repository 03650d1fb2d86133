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
