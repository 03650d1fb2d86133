// Where the contact projection lies: the model's footprint, measured once per placement, and the
// plane's scale, position and turn that follow from it.
import { Box3, MathUtils, Vector3, type Object3D } from 'three'
import type { FakeProjectionConfig } from './fakeProjectionConfig'
import { contactPlane } from './useContactShadow'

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
