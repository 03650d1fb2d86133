// The shown model's materials on the WebGPU path: textures sharpened and in the right colour
// space, the environment's strength scaled per quality set, and a sorting fault worked around.
import { DoubleSide, SRGBColorSpace, type Material, type Mesh, type Object3D, type Texture } from 'three/webgpu'

const TEXTURE_SLOTS = ['map', 'emissiveMap', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap', 'alphaMap', 'bumpMap'] as const
const BASE_ENV_INTENSITY = 'baseEnvMapIntensity'

type AnyMaterial = Material & Record<string, unknown>

// A transparent, fully opaque, textured double-sided material draws wrongly sorted against
// itself; drawing it in one pass without depth writes keeps its faces visible.
export function fixTransparency(material: Material): boolean {
  const m = material as AnyMaterial
  if (m.transparent && m.opacity >= 1 && m.map && !m.alphaMap && m.side === DoubleSide) {
    m.depthWrite = false
    m.forceSinglePass = true
    return true
  }
  return false
}

export function materialsOf(root: Object3D | null): AnyMaterial[] {
  const out = new Set<AnyMaterial>()
  root?.traverse((node) => {
    const mesh = node as Mesh
    if (!mesh.isMesh) return
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) if (m) out.add(m as AnyMaterial)
  })
  return [...out]
}

// Once per loaded model: the file's own environment strength is kept as the base the quality set scales.
export function prepareLoadedMaterials(model: Object3D, anisotropy: number): void {
  for (const m of materialsOf(model)) {
    for (const slot of TEXTURE_SLOTS) {
      const t = m[slot] as Texture | null | undefined
      if (t && (t as { isTexture?: boolean }).isTexture) t.anisotropy = anisotropy
    }
    for (const slot of ['map', 'emissiveMap'] as const) {
      const t = m[slot] as Texture | null | undefined
      if (t) t.colorSpace = SRGBColorSpace
    }
    if (typeof m.envMapIntensity === 'number' && typeof m.userData[BASE_ENV_INTENSITY] !== 'number')
      m.userData[BASE_ENV_INTENSITY] = Math.max(m.envMapIntensity, 1)
    fixTransparency(m)
  }
}

// On every quality set applied.
export function applyEnvironmentIntensity(model: Object3D | null, environmentIntensity: number): void {
  for (const m of materialsOf(model)) {
    if (typeof m.envMapIntensity === 'number') {
      const base = typeof m.userData[BASE_ENV_INTENSITY] === 'number' ? (m.userData[BASE_ENV_INTENSITY] as number) : 1
      m.envMapIntensity = base * environmentIntensity
    }
    fixTransparency(m)
    m.needsUpdate = true
  }
}
