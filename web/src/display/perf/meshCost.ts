// What one mesh costs to draw: its materials, textures and triangles, weighed by the circle its
// bounding sphere covers on screen.
import { Matrix4, Sphere, Vector3, type Camera, type Material, type Mesh, type Texture } from 'three'
import { clamp } from '../../shared/base'

/** A mesh that may become a hotspot. */
export interface MeshCandidate {
  id: number
  name: string
  x: number
  y: number
  radius: number
  score: number
  estimatedDrawCalls: number
  reasons: string[]
  triangles: number
}

const TEXTURE_SLOTS = ['map', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap', 'alphaMap', 'emissiveMap', 'bumpMap'] as const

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

/** The mesh as a candidate, or null when it is off screen or too cheap to matter. */
export function meshCandidate(
  mesh: Mesh,
  camera: Camera,
  width: number,
  height: number,
  circle: { x: number; y: number; r: number },
): MeshCandidate | null {
  const area = width * height
  if (!screenCircle(mesh, camera, width, height, circle)) return null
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
  if (tris < 12000 && materials <= 1 && !reasons.length) return null
  const c = clamp(0.28 + 5.8 * Math.sqrt((Math.PI * circle.r * circle.r) / area), 0.28, 1.6)
  const s = clamp(circle.r / 240, 0.16, 0.92)
  const score = base * (0.68 + Math.max(c, s))
  if (score < 1.1) return null
  return {
    id: mesh.id,
    name: mesh.name || mesh.parent?.name || '未命名 Mesh',
    x: circle.x,
    y: circle.y,
    radius: circle.r,
    score,
    triangles: tris,
    estimatedDrawCalls: drawCalls,
    reasons,
  }
}
