// Mesh pressure: an object-level estimate of what each mesh of the model costs to draw, weighed by
// its size on screen, spread over a heat grid and summed up into one level. Not a GPU profiler.
import { Matrix4, Sphere, Vector3, type Camera, type Material, type Mesh, type Object3D, type Texture } from 'three'
import { clamp } from '../../shared/base'

export type Severity = 'critical' | 'high' | 'medium' | 'low'

export interface HotspotPoint {
  id: number
  name: string
  x: number
  y: number
  radius: number
  score: number
  severity: Severity
  triangleText: string
  estimatedDrawCalls: number
  reasons: string[]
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
const TEXTURE_SLOTS = ['map', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap', 'alphaMap', 'emissiveMap', 'bumpMap'] as const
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

type Candidate = Pick<HotspotPoint, 'id' | 'name' | 'x' | 'y' | 'radius' | 'score' | 'estimatedDrawCalls' | 'reasons'> & { triangles: number }

// Reused between meshes and calls: the estimate allocates nothing per mesh but its hotspot record.
const sphere = new Sphere()
const centre = new Vector3()
const world = new Matrix4()

interface MaterialLike extends Partial<Record<(typeof TEXTURE_SLOTS)[number], Texture | null>> {
  transparent?: boolean
  side?: number
  transmission?: number
  alphaTest?: number
}

const costs = { materials: 0, textures: 0, penalty: 0 }

function addMaterial(raw: Material | null | undefined): void {
  if (!raw) return
  const m = raw as unknown as MaterialLike
  costs.materials++
  for (const slot of TEXTURE_SLOTS) if (m[slot]) costs.textures++
  if (m.transparent) costs.penalty += 1.45
  if (m.side === 2) costs.penalty += 0.75
  if ((m.transmission ?? 0) > 0) costs.penalty += 1.1
  if ((m.alphaTest ?? 0) > 0) costs.penalty += 0.25
}

function materialCosts(mesh: Mesh): typeof costs {
  costs.materials = costs.textures = costs.penalty = 0
  if (Array.isArray(mesh.material)) for (const m of mesh.material) addMaterial(m)
  else addMaterial(mesh.material)
  costs.materials = Math.max(1, costs.materials)
  return costs
}

function triangles(mesh: Mesh): number {
  const g = mesh.geometry
  if (!g) return 0
  if (g.index) return Math.round(g.index.count / 3)
  const position = g.getAttribute?.('position')
  return position ? Math.round(position.count / 3) : 0
}

/** The screen circle of a mesh's world bounding sphere, or false when it is not on screen. */
function screenCircle(mesh: Mesh, camera: Camera, width: number, height: number, out: { x: number; y: number; r: number }): boolean {
  const g = mesh.geometry
  if (!g) return false
  if (!g.boundingSphere) g.computeBoundingSphere()
  if (!g.boundingSphere) return false
  world.copy(mesh.matrixWorld)
  sphere.copy(g.boundingSphere).applyMatrix4(world)
  if (!(sphere.radius > 0.0001)) return false
  centre.copy(sphere.center).project(camera)
  if (![centre.x, centre.y, centre.z].every(Number.isFinite) || centre.z < -1.2 || centre.z > 1.05) return false
  out.x = ((centre.x + 1) / 2) * width
  out.y = ((1 - centre.y) / 2) * height
  let r: number
  const cam = camera as Camera & {
    isPerspectiveCamera?: boolean
    isOrthographicCamera?: boolean
    fov?: number
    top?: number
    bottom?: number
    position: Vector3
  }
  if (cam.isOrthographicCamera) {
    const span = Math.abs((cam.top ?? 0) - (cam.bottom ?? 0)) || 1
    r = (sphere.radius / span) * height
  } else {
    cam.updateMatrixWorld()
    const distance = centre.setFromMatrixPosition(cam.matrixWorld).distanceTo(sphere.center)
    if (distance <= 0.0001) return false
    const fov = ((cam.fov ?? 50) * Math.PI) / 180
    r = (sphere.radius / distance) * (height / (2 * Math.tan(fov / 2)))
  }
  if (!Number.isFinite(r) || r <= 1) return false
  out.r = clamp(r, 6, 0.14 * Math.min(width, height))
  return true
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
  const candidates: Candidate[] = []
  const circle = { x: 0, y: 0, r: 0 }
  const area = width * height

  root.updateMatrixWorld(true)
  root.traverse((node) => {
    const mesh = node as Mesh
    if (!mesh.isMesh || mesh.visible === false) return
    if (!screenCircle(mesh, camera, width, height, circle)) return
    const tris = triangles(mesh)
    const { materials, textures, penalty } = materialCosts(mesh)
    const skinned = (mesh as unknown as { isSkinnedMesh?: boolean }).isSkinnedMesh === true
    const morphs = mesh.morphTargetInfluences?.length ?? 0
    const base =
      clamp(1.8 * (Math.log10(tris + 1) - 4.2), 0, 4.6) +
      (0.42 * Math.max(materials - 1, 0) + 0.38) +
      0.08 * Math.max(textures - 1, 0) +
      penalty +
      (mesh.castShadow ? 0.28 : 0) +
      (mesh.receiveShadow ? 0.08 : 0) +
      (skinned ? 0.34 : 0) +
      Math.min(0.04 * morphs, 0.35)
    const drawCalls = materials * (penalty >= 1.4 ? 2 : 1) * (mesh.castShadow ? 2 : 1)
    const reasons: string[] = []
    if (tris >= 150000) reasons.push('高面数')
    if (materials >= 3) reasons.push('多材质')
    if (penalty >= 1.4) reasons.push('透明/双面')
    if (mesh.castShadow) reasons.push('阴影')
    if (skinned) reasons.push('骨骼')
    if (textures >= 5) reasons.push('多贴图')
    if (tris < 12000 && materials <= 1 && !reasons.length) return
    const c = clamp(0.28 + 5.8 * Math.sqrt((Math.PI * circle.r * circle.r) / area), 0.28, 1.6)
    const s = clamp(circle.r / 240, 0.16, 0.92)
    const score = base * (0.68 + Math.max(c, s))
    if (score < 1.1) return
    candidates.push({
      id: mesh.id,
      name: mesh.name || mesh.parent?.name || '未命名 Mesh',
      x: circle.x,
      y: circle.y,
      radius: circle.r,
      score,
      triangles: tris,
      estimatedDrawCalls: drawCalls,
      reasons,
    })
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
        if (w > 0) cellScores[row * columns + col] += score * w ** 2.7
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
  const retained: { c: Candidate; severity: Severity; merged: number }[] = []
  candidates.forEach((c, i) => {
    const near = retained.find((r) => Math.hypot(r.c.x - c.x, r.c.y - c.y) < Math.max(72, 0.65 * Math.min(r.c.radius, c.radius)))
    if (near) near.merged++
    else retained.push({ c, severity: severities[i], merged: 1 })
  })
  const points: HotspotPoint[] = retained.slice(0, 8).map(({ c, severity, merged }, i) => ({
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

  // Cells.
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

  // Summary.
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
    points,
    cells,
    summary: {
      totalScore: round1(hotspotScore),
      overallLevel: level,
      overallText: LEVEL_TEXT[level],
      activeMeshCount: candidates.length,
      criticalCount,
      estimatedDrawCalls: estimated,
    },
  }
}
