// The contact projection of the WebGPU scene: a painted soft shadow (three dark ellipses) laid on
// the contact plane under the shown model, sized from its footprint and turned with it.
// Built from three's core objects only, it sits below both backends.
import {
  BufferGeometry,
  CanvasTexture,
  ClampToEdgeWrapping,
  Box3,
  Line,
  LineBasicMaterial,
  LinearFilter,
  MathUtils,
  Mesh,
  MeshBasicMaterial,
  PlaneGeometry,
  Quaternion,
  SRGBColorSpace,
  Vector3,
  type Object3D,
} from 'three'
import { contactPlane } from './useContactShadow'

export interface FakeProjectionConfig {
  enabled: boolean
  textureSize: number
  yOffset: number
  opacity: number
  useFixedSize: boolean
  fixedWidth: number
  fixedDepth: number
  minWidth: number
  minDepth: number
  maxWidth: number
  maxDepth: number
  widthMultiplier: number
  depthMultiplier: number
  widthFromDepth: number
  depthFromWidth: number
  wideOffsetY: number
  wideScaleX: number
  wideScaleY: number
  wideRadius: number
  wideAlphaCenter: number
  wideAlphaMid: number
  wideAlphaEdge: number
  coreOffsetY: number
  coreScaleX: number
  coreScaleY: number
  coreRadius: number
  coreAlphaCenter: number
  coreAlphaMid: number
  coreAlphaEdge: number
  tailOffsetX: number
  tailOffsetY: number
  tailScaleX: number
  tailScaleY: number
  tailRadius: number
  tailAlphaCenter: number
  tailAlphaMid: number
  debugHelperVisible: boolean
  debugHelperOpacity: number
}

export const defaultFakeProjectionConfig: Readonly<FakeProjectionConfig> = Object.freeze({
  enabled: false,
  textureSize: 1024,
  yOffset: 0.02,
  opacity: 0.56,
  useFixedSize: true,
  fixedWidth: 7.4,
  fixedDepth: 5.4,
  minWidth: 3.2,
  minDepth: 2.4,
  maxWidth: 0.96 * contactPlane.width,
  maxDepth: 0.96 * contactPlane.depth,
  widthMultiplier: 1.08,
  depthMultiplier: 0.94,
  widthFromDepth: 0.72,
  depthFromWidth: 0.4,
  wideOffsetY: 0.6,
  wideScaleX: 1.82,
  wideScaleY: 0.86,
  wideRadius: 0.34,
  wideAlphaCenter: 0.34,
  wideAlphaMid: 0.24,
  wideAlphaEdge: 0.1,
  coreOffsetY: 0.54,
  coreScaleX: 1.22,
  coreScaleY: 0.64,
  coreRadius: 0.28,
  coreAlphaCenter: 0.68,
  coreAlphaMid: 0.4,
  coreAlphaEdge: 0.14,
  tailOffsetX: 0.52,
  tailOffsetY: 0.48,
  tailScaleX: 1.56,
  tailScaleY: 0.5,
  tailRadius: 0.24,
  tailAlphaCenter: 0.18,
  tailAlphaMid: 0.12,
  debugHelperVisible: false,
  debugHelperOpacity: 0.95,
})

const SWITCHES = new Set<keyof FakeProjectionConfig>(['enabled', 'debugHelperVisible'])

/**
 * Merges partial settings into `config` in place. The two switches take (value is true); every
 * other key takes the value as a number when that is finite. `useFixedSize` is accepted by the
 * number rule but kept a boolean, as the settings declare it. Answers whether anything changed.
 */
export function mergeFakeProjectionConfig(config: FakeProjectionConfig, partial: unknown): boolean {
  if (!partial || typeof partial !== 'object') return false
  const given = partial as Record<string, unknown>
  const target = config as unknown as Record<string, unknown>
  let changed = false
  for (const key of Object.keys(defaultFakeProjectionConfig) as (keyof FakeProjectionConfig)[]) {
    if (!(key in given)) continue
    let value: unknown
    if (SWITCHES.has(key)) {
      value = given[key] === true
    } else {
      const n = Number(given[key])
      if (!Number.isFinite(n)) continue
      value = key === 'useFixedSize' ? n !== 0 : n
    }
    if (target[key] !== value) {
      target[key] = value
      changed = true
    }
  }
  return changed
}

export const textureEdge = (config: Pick<FakeProjectionConfig, 'textureSize'>) => Math.max(256, Math.round(config.textureSize))

// The footprint is valid for one placement of the model, compared at four decimals.
export function transformKey(model: Object3D): string {
  const { position: p, scale: s, rotation: r } = model
  return [p.x, p.y, p.z, s.x, s.y, s.z, r.x, r.y, r.z].map((v) => v.toFixed(4)).join('|')
}

export interface FootprintDescriptor {
  width: number
  depth: number
  offsetX: number
  offsetZ: number
  baseScaleX: number
  baseScaleZ: number
}

const baseScale = (v: number) => {
  const a = Math.abs(v)
  return a === 0 || Number.isNaN(a) ? 1 : a
}

export function measureFootprint(model: Object3D, config: FakeProjectionConfig): FootprintDescriptor | null {
  model.updateWorldMatrix(true, true)
  const box = new Box3().setFromObject(model)
  if (box.isEmpty()) return null
  const size = box.getSize(new Vector3())
  const centre = box.getCenter(new Vector3())
  let width = Math.max(size.x * config.widthMultiplier, size.z * config.widthFromDepth)
  let depth = Math.max(size.z * config.depthMultiplier, size.x * config.depthFromWidth)
  if (config.useFixedSize) {
    width = config.fixedWidth
    depth = config.fixedDepth
  }
  return {
    width: MathUtils.clamp(width, config.minWidth, config.maxWidth),
    depth: MathUtils.clamp(depth, config.minDepth, config.maxDepth),
    offsetX: centre.x - model.position.x,
    offsetZ: centre.z - model.position.z,
    baseScaleX: baseScale(model.scale.x),
    baseScaleZ: baseScale(model.scale.z),
  }
}

export interface ProjectionPlacement {
  scale: [number, number, number]
  position: [number, number, number]
  yaw: number
}

export function placeProjection(model: Object3D, d: FootprintDescriptor, config: FakeProjectionConfig): ProjectionPlacement {
  const fx = config.useFixedSize ? 1 : Math.abs(model.scale.x) / d.baseScaleX
  const fz = config.useFixedSize ? 1 : Math.abs(model.scale.z) / d.baseScaleZ
  return {
    scale: [MathUtils.clamp(d.width * fx, config.minWidth, config.maxWidth), MathUtils.clamp(d.depth * fz, config.minDepth, config.maxDepth), 1],
    position: [model.position.x + d.offsetX * fx, contactPlane.center.y + config.yOffset, model.position.z + d.offsetZ * fz],
    yaw: model.rotation.y,
  }
}

interface Ellipse {
  x: number
  y: number
  scaleX: number
  scaleY: number
  radius: number
  inner: number
  stops: [number, number][]
}

export function projectionEllipses(c: FakeProjectionConfig): Ellipse[] {
  return [
    {
      x: 0.5,
      y: c.wideOffsetY,
      scaleX: c.wideScaleX,
      scaleY: c.wideScaleY,
      radius: c.wideRadius,
      inner: 0.02,
      stops: [
        [0, c.wideAlphaCenter],
        [0.38, c.wideAlphaMid],
        [0.76, c.wideAlphaEdge],
        [1, 0],
      ],
    },
    {
      x: 0.5,
      y: c.coreOffsetY,
      scaleX: c.coreScaleX,
      scaleY: c.coreScaleY,
      radius: c.coreRadius,
      inner: 0.01,
      stops: [
        [0, c.coreAlphaCenter],
        [0.34, c.coreAlphaMid],
        [0.74, c.coreAlphaEdge],
        [1, 0],
      ],
    },
    {
      x: c.tailOffsetX,
      y: c.tailOffsetY,
      scaleX: c.tailScaleX,
      scaleY: c.tailScaleY,
      radius: c.tailRadius,
      inner: 0.02,
      stops: [
        [0, c.tailAlphaCenter],
        [0.48, c.tailAlphaMid],
        [1, 0],
      ],
    },
  ]
}

export type CanvasFactory = (edge: number) => HTMLCanvasElement

const domCanvas: CanvasFactory = (edge) => {
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = edge
  return canvas
}

export function paintProjection(config: FakeProjectionConfig, makeCanvas: CanvasFactory = domCanvas): HTMLCanvasElement {
  const edge = textureEdge(config)
  const canvas = makeCanvas(edge)
  const ctx = canvas.getContext('2d')
  if (!ctx) return canvas
  ctx.clearRect(0, 0, edge, edge)
  for (const e of projectionEllipses(config)) {
    const radius = e.radius * edge
    ctx.save()
    ctx.translate(e.x * edge, e.y * edge)
    ctx.scale(e.scaleX, e.scaleY)
    const gradient = ctx.createRadialGradient(0, 0, e.inner * edge, 0, 0, radius)
    for (const [at, alpha] of e.stops) gradient.addColorStop(at, `rgba(0, 0, 0, ${alpha})`)
    ctx.fillStyle = gradient
    ctx.beginPath()
    ctx.arc(0, 0, radius, 0, Math.PI * 2)
    ctx.fill()
    ctx.restore()
  }
  return canvas
}

const FLAT = new Quaternion().setFromAxisAngle(new Vector3(1, 0, 0), -Math.PI / 2)
const UP = new Vector3(0, 1, 0)

export interface ProjectionSubject {
  model: Object3D | null
  assetType: string
}

export const DESCRIPTOR_KEY = 'fakeProjectionDescriptor'
export const TRANSFORM_KEY = 'fakeProjectionTransformKey'

export function createFakeProjection(parent: Object3D, subject: () => ProjectionSubject, makeCanvas: CanvasFactory = domCanvas) {
  const config: FakeProjectionConfig = { ...defaultFakeProjectionConfig }
  const geometry = new PlaneGeometry(1, 1)
  const material = new MeshBasicMaterial({ transparent: true, opacity: config.opacity, depthWrite: false, toneMapped: false })
  const plane = new Mesh(geometry, material)
  plane.name = 'FakeContactProjection'
  plane.renderOrder = 2
  plane.frustumCulled = false
  plane.visible = false
  plane.quaternion.copy(FLAT)
  plane.position.set(contactPlane.center.x, contactPlane.center.y + config.yOffset, contactPlane.center.z)
  parent.add(plane)

  const helperMaterials = [0x00c8ff, 0xff5a36].map(
    (color) => new LineBasicMaterial({ color, transparent: true, depthTest: false, toneMapped: false, opacity: 0 }),
  )
  const outlineGeometry = new BufferGeometry().setFromPoints(
    // The WebGPU renderer draws no line loops: the outline closes on its first corner.
    [
      [-0.5, -0.5],
      [0.5, -0.5],
      [0.5, 0.5],
      [-0.5, 0.5],
      [-0.5, -0.5],
    ].map(([x, y]) => new Vector3(x, y, 0.001)),
  )
  const arrowGeometry = new BufferGeometry().setFromPoints(
    [
      [-0.35, 0],
      [0.35, 0],
      [0.22, 0.08],
      [0.35, 0],
      [0.22, -0.08],
    ].map(([x, y]) => new Vector3(x, y, 0.0015)),
  )
  const outline = new Line(outlineGeometry, helperMaterials[0])
  outline.name = 'FakeContactProjectionOutline'
  outline.renderOrder = 1000
  const arrow = new Line(arrowGeometry, helperMaterials[1])
  arrow.name = 'FakeContactProjectionArrow'
  arrow.renderOrder = 1001
  for (const line of [outline, arrow]) {
    line.frustumCulled = false
    line.visible = false
    plane.add(line)
  }

  let texture: CanvasTexture | null = null

  function repaint(): void {
    const next = new CanvasTexture(paintProjection(config, makeCanvas))
    next.colorSpace = SRGBColorSpace
    next.wrapS = next.wrapT = ClampToEdgeWrapping
    next.minFilter = next.magFilter = LinearFilter
    next.generateMipmaps = false
    material.map = next
    material.needsUpdate = true
    texture?.dispose()
    texture = next
  }

  function applyHelper(): void {
    for (let i = 0; i < 2; i++) {
      const line = i === 0 ? outline : arrow
      line.visible = config.debugHelperVisible
      helperMaterials[i].opacity = config.debugHelperVisible ? config.debugHelperOpacity : 0
    }
  }

  function hide(): void {
    plane.visible = false
  }

  // Opacity as a quality application sets it: the settings' opacity while enabled, else hidden.
  function applyOpacity(): void {
    if (config.enabled) {
      material.opacity = config.opacity
    } else {
      material.opacity = 0
      hide()
    }
    applyHelper()
  }

  function descriptorOf(model: Object3D, force: boolean): FootprintDescriptor | null {
    const key = transformKey(model)
    const ud = model.userData
    if (!force && ud[TRANSFORM_KEY] === key && DESCRIPTOR_KEY in ud) return ud[DESCRIPTOR_KEY] as FootprintDescriptor | null
    const d = measureFootprint(model, config)
    ud[DESCRIPTOR_KEY] = d
    ud[TRANSFORM_KEY] = key
    return d
  }

  function update(force = false): void {
    const { model, assetType } = subject()
    if (!config.enabled || assetType !== 'model' || !model || !model.visible) return hide()
    const d = descriptorOf(model, force)
    if (!d) return hide()
    const p = placeProjection(model, d, config)
    plane.scale.set(...p.scale)
    plane.position.set(...p.position)
    plane.quaternion.setFromAxisAngle(UP, p.yaw).multiply(FLAT)
    plane.visible = true
  }

  // Footprints depend on the settings: every model under the parent forgets its own.
  function dropFootprints(): void {
    for (const child of parent.children) {
      delete child.userData[DESCRIPTOR_KEY]
      delete child.userData[TRANSFORM_KEY]
    }
  }

  function settingsChanged(): FakeProjectionConfig {
    applyOpacity()
    dropFootprints()
    repaint()
    update(true)
    return { ...config }
  }

  repaint()

  return {
    plane,
    getConfig: (): FakeProjectionConfig => ({ ...config }),
    setConfig(partial: unknown): FakeProjectionConfig {
      return mergeFakeProjectionConfig(config, partial) ? settingsChanged() : { ...config }
    },
    resetConfig(): FakeProjectionConfig {
      Object.assign(config, defaultFakeProjectionConfig)
      return settingsChanged()
    },
    refresh: () => settingsChanged(),
    update,
    hide,
    applyOpacity,
    get texture() {
      return texture
    },
    dispose(): void {
      plane.removeFromParent()
      geometry.dispose()
      material.dispose()
      outlineGeometry.dispose()
      arrowGeometry.dispose()
      for (const m of helperMaterials) m.dispose()
      texture?.dispose()
      texture = null
    },
  }
}

export type FakeProjection = ReturnType<typeof createFakeProjection>
