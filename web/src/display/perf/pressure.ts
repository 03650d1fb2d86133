// Mesh pressure: an object-level estimate of what each mesh of the model costs to draw, weighed by
// its size on screen, spread over a heat grid and summed up into one level. Not a GPU profiler.
import type { Camera, Mesh, Object3D } from 'three'
import { clamp } from '../../shared/base'
import { meshCandidate, type MeshCandidate } from './meshCost'
import { emptySummary, gradeCells, gradeHotspots, summarise, type PressureResult } from './pressureReport'

export function estimateMeshPressure({
  root,
  camera,
  width,
  height,
  observedDrawCalls,
}: {
  root: Object3D | null | undefined
  camera: Camera | null | undefined
  width: number
  height: number
  observedDrawCalls?: number
}): PressureResult {
  if (!root || !camera || !(width > 1) || !(height > 1)) return { points: [], cells: [], summary: emptySummary() }
  const columns = clamp(Math.round(width / 132), 8, 18)
  const rows = clamp(Math.round(height / 132), 6, 12)
  const cellW = width / columns
  const cellH = height / rows
  const cellScores = new Float64Array(columns * rows)
  const candidates: MeshCandidate[] = []
  const circle = { x: 0, y: 0, r: 0 }
  root.updateMatrixWorld(true)
  root.traverse((node) => {
    const mesh = node as Mesh
    if (!mesh.isMesh || mesh.visible === false) return
    const candidate = meshCandidate(mesh, camera, width, height, circle)
    if (!candidate) return
    candidates.push(candidate)
    // Spread over the heat grid.
    const r = clamp(0.42 * circle.r, 18, 58)
    const c0 = Math.max(0, Math.floor((circle.x - r) / cellW))
    const c1 = Math.min(columns - 1, Math.floor((circle.x + r) / cellW))
    const r0 = Math.max(0, Math.floor((circle.y - r) / cellH))
    const r1 = Math.min(rows - 1, Math.floor((circle.y + r) / cellH))
    for (let row = r0; row <= r1; row++) {
      for (let col = c0; col <= c1; col++) {
        const d = Math.hypot((col + 0.5) * cellW - circle.x, (row + 0.5) * cellH - circle.y)
        const w = 1 - d / r
        if (w > 0) cellScores[row * columns + col] += candidate.score * w ** 2.7
      }
    }
  })

  // Calibration against the renderer's own count.
  const estimated = candidates.reduce((sum, c) => sum + c.estimatedDrawCalls, 0)
  const observed = typeof observedDrawCalls === 'number' && Number.isFinite(observedDrawCalls) ? observedDrawCalls : Number.NaN
  const factor = observed > 0 && estimated > 0 ? clamp((observed + 8) / (0.88 * estimated + 8), 0.42, 1) : 1
  if (Math.abs(factor - 1) > 0.001) {
    for (const c of candidates) c.score *= factor
    for (let i = 0; i < cellScores.length; i++) cellScores[i] *= factor
  }

  const points = gradeHotspots(candidates)
  const { cells, maxCell } = gradeCells(cellScores, columns, cellW, cellH)
  return { points, cells, summary: summarise(points, maxCell, observed, candidates.length, estimated) }
}
