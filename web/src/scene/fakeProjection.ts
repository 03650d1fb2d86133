// The contact projection of the WebGPU scene: a painted soft shadow (three dark ellipses) laid on
// the contact plane under the shown model, sized from its footprint and turned with it.
// Built from three's core objects only, it sits below both backends.
import {
  BufferGeometry,
  CanvasTexture,
  ClampToEdgeWrapping,
  Line,
  LineBasicMaterial,
  LinearFilter,
  Mesh,
  MeshBasicMaterial,
  PlaneGeometry,
  Quaternion,
  SRGBColorSpace,
  Vector3,
  type Object3D,
} from 'three'
import { defaultFakeProjectionConfig, mergeFakeProjectionConfig, type FakeProjectionConfig } from './fakeProjectionConfig'
import { measureFootprint, placeProjection, transformKey, type FootprintDescriptor } from './projectionFootprint'
import { domCanvas, paintProjection, type CanvasFactory } from './projectionPaint'
import { contactPlane } from './useContactShadow'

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
