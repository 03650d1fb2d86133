// What the mesh pressure reports: hotspots, heat cells and one overall level, each graded against
// the spread of the scores it was given.
import { clamp } from '../../shared/base'
import type { MeshCandidate } from './meshCost'

export type Severity = 'critical' | 'high' | 'medium' | 'low'

export interface HotspotPoint extends Omit<MeshCandidate, 'triangles'> {
  severity: Severity
  triangleText: string
  mergedCount: number
  rank: number
  intensity: number
  reasonText: string
}

export interface HeatCell {
  id: string
  x: number
  y: number
  width: number
  height: number
  score: number
  severity: Severity
  opacity: number
}

export interface PressureSummary {
  totalScore: number
  overallLevel: Severity
  overallText: string
  activeMeshCount: number
  criticalCount: number
  estimatedDrawCalls: number
}

export interface PressureResult {
  points: HotspotPoint[]
  cells: HeatCell[]
  summary: PressureSummary
}

export const emptySummary = (): PressureSummary => ({
  totalScore: 0,
  overallLevel: 'low',
  overallText: '无数据',
  activeMeshCount: 0,
  criticalCount: 0,
  estimatedDrawCalls: 0,
})

const LEVEL_TEXT: Record<Severity, string> = { critical: '热点集中', high: '局部偏高', medium: '留意', low: '正常' }
const round1 = (v: number) => Math.round(v * 10) / 10

/** Element at round((n - 1) q) of an ascending list; 0 for an empty one. */
export function percentile(ascending: readonly number[], q: number): number {
  if (!ascending.length) return 0
  return ascending[Math.round((ascending.length - 1) * q)]
}

export function triangleText(count: number): string {
  if (!(count > 0)) return '0'
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`
  if (count >= 1000) return `${(count / 1000).toFixed(1)}k`
  return String(count)
}

function severityOf(
  score: number,
  q: number,
  place: number,
  places: { critical: number; high: number },
  t: { medium: number; high: number; critical: number },
): Severity {
  if (place < places.critical && score >= t.critical && q >= 0.88) return 'critical'
  if (place < places.high && score >= t.high && q >= 0.62) return 'high'
  if (score >= t.medium || q >= 0.38) return 'medium'
  return 'low'
}

/** Hotspots from the candidates, strongest first (the list is sorted in place), neighbours merged. */
export function gradeHotspots(candidates: MeshCandidate[]): HotspotPoint[] {
  candidates.sort((a, b) => b.score - a.score)
  const ascending = candidates.map((c) => c.score).reverse()
  const t = {
    medium: Math.max(1.7, percentile(ascending, 0.68)),
    high: Math.max(3.7, percentile(ascending, 0.9)),
    critical: Math.max(5.9, percentile(ascending, 0.985)),
  }
  const top = candidates.length ? candidates[0].score : 0
  const places = {
    critical: top >= t.critical && candidates.length >= 3 ? 1 : 0,
    high: Math.max(2, Math.round(0.32 * candidates.length)),
  }
  const severities = candidates.map((c, i) => severityOf(c.score, top > 0 ? clamp(c.score / top, 0, 1) : 0, i, places, t))

  // Merge neighbours into the earlier, stronger hotspot.
  const retained: { c: MeshCandidate; severity: Severity; merged: number }[] = []
  candidates.forEach((c, i) => {
    const near = retained.find((r) => Math.hypot(r.c.x - c.x, r.c.y - c.y) < Math.max(72, 0.65 * Math.min(r.c.radius, c.radius)))
    if (near) near.merged++
    else retained.push({ c, severity: severities[i], merged: 1 })
  })
  return retained.slice(0, 8).map(({ c, severity, merged }, i) => ({
    id: c.id,
    name: c.name,
    x: c.x,
    y: c.y,
    radius: c.radius,
    score: c.score,
    severity,
    triangleText: triangleText(c.triangles),
    estimatedDrawCalls: c.estimatedDrawCalls,
    reasons: c.reasons,
    mergedCount: merged,
    rank: i + 1,
    intensity: round1(Math.min(1.18 * c.score, 9.9)),
    reasonText: c.reasons.length ? c.reasons.join(' / ') : '常规成本',
  }))
}

/** The heat cells above the cut-off, graded against the grid's own spread. */
export function gradeCells(cellScores: Float64Array, columns: number, cellW: number, cellH: number): { cells: HeatCell[]; maxCell: number } {
  const sortedCells = Array.from(cellScores).sort((a, b) => a - b)
  const maxCell = sortedCells.length ? sortedCells[sortedCells.length - 1] : 0
  const ct = {
    medium: Math.max(1.4, percentile(sortedCells, 0.72)),
    high: Math.max(3.2, percentile(sortedCells, 0.92)),
    critical: Math.max(5.4, percentile(sortedCells, 0.99)),
  }
  const cutOff = Math.max(percentile(sortedCells, 0.64), 0.22 * maxCell, 0.75)
  const cells: HeatCell[] = []
  cellScores.forEach((score, i) => {
    if (score < cutOff) return
    const q = maxCell > 0 ? clamp(score / maxCell, 0, 1) : 0
    const severity: Severity =
      score >= ct.critical && q >= 0.9 ? 'critical' : score >= ct.high && q >= 0.68 ? 'high' : score >= ct.medium || q >= 0.42 ? 'medium' : 'low'
    cells.push({
      id: `cell-${i}`,
      x: (i % columns) * cellW,
      y: Math.floor(i / columns) * cellH,
      width: cellW,
      height: cellH,
      score: round1(score),
      severity,
      opacity: Math.round((0.04 + 0.18 * q) * 100) / 100,
    })
  })
  return { cells, maxCell }
}

/** The overall level from the leading hotspots, the hottest cell and the renderer's own draw calls. */
export function summarise(points: HotspotPoint[], maxCell: number, observed: number, meshCount: number, estimated: number): PressureSummary {
  const lead = points.slice(0, 3)
  const hotspotScore = lead.length ? lead.reduce((s, p) => s + p.score, 0) / lead.length : 0
  const criticalCount = points.filter((p) => p.severity === 'critical').length
  const highCount = points.filter((p) => p.severity === 'critical' || p.severity === 'high').length
  const o = Number.isFinite(observed) ? observed : Number.NaN
  const level: Severity =
    maxCell >= 8.4 || hotspotScore >= 7.2 || criticalCount >= 2 || o >= 180
      ? 'critical'
      : maxCell >= 5.8 || hotspotScore >= 5 || criticalCount >= 1 || highCount >= 3 || o >= 96
        ? 'high'
        : maxCell >= 3.2 || hotspotScore >= 3 || highCount >= 1 || o >= 42
          ? 'medium'
          : 'low'
  return {
    totalScore: round1(hotspotScore),
    overallLevel: level,
    overallText: LEVEL_TEXT[level],
    activeMeshCount: meshCount,
    criticalCount,
    estimatedDrawCalls: estimated,
  }
}
