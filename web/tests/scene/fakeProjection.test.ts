import { describe, expect, it } from 'vitest'
import { BoxGeometry, Group, Mesh, MeshBasicMaterial, Scene, Vector3 } from 'three'
import { DESCRIPTOR_KEY, TRANSFORM_KEY, createFakeProjection } from '../../src/scene/fakeProjection'
import { defaultFakeProjectionConfig, mergeFakeProjectionConfig, type FakeProjectionConfig } from '../../src/scene/fakeProjectionConfig'
import { measureFootprint, placeProjection, transformKey } from '../../src/scene/projectionFootprint'
import { paintProjection } from '../../src/scene/projectionPaint'

// A canvas whose 2D context records the ellipses it is asked to draw.
function recordingCanvas() {
  const calls: { translate: number[][]; scale: number[][]; gradients: number[][]; stops: [number, string][] } = {
    translate: [],
    scale: [],
    gradients: [],
    stops: [],
  }
  const makeCanvas = (edge: number) => {
    const ctx = {
      clearRect: () => undefined,
      save: () => undefined,
      restore: () => undefined,
      beginPath: () => undefined,
      arc: () => undefined,
      fill: () => undefined,
      translate: (x: number, y: number) => calls.translate.push([x, y]),
      scale: (x: number, y: number) => calls.scale.push([x, y]),
      createRadialGradient: (...args: number[]) => {
        calls.gradients.push(args)
        return { addColorStop: (at: number, colour: string) => calls.stops.push([at, colour]) }
      },
      fillStyle: null as unknown,
    }
    return { width: edge, height: edge, getContext: () => ctx } as unknown as HTMLCanvasElement
  }
  return { calls, makeCanvas }
}

// A model like the loader's: a group on the stand holding a box of the given size.
function boxModel(x = 2, y = 1, z = 1, offsetX = 0) {
  const group = new Group()
  const mesh = new Mesh(new BoxGeometry(x, y, z), new MeshBasicMaterial())
  mesh.position.x = offsetX
  group.add(mesh)
  group.position.set(0, 0.5, 0)
  return group
}

const config = (over: Partial<FakeProjectionConfig> = {}): FakeProjectionConfig => ({ ...defaultFakeProjectionConfig, ...over })

describe('mergeFakeProjectionConfig', () => {
  it.each([
    ['enabled true', { enabled: true }, { enabled: true }, true],
    ['enabled as text is not true', { enabled: 'true' }, { enabled: false }, false],
    ['debug helper on', { debugHelperVisible: true }, { debugHelperVisible: true }, true],
    ['numeric text is its number', { opacity: '0.3' }, { opacity: 0.3 }, true],
    ['non-numeric text leaves the key', { opacity: 'abc' }, {}, false],
    ['infinity leaves the key', { yOffset: Infinity }, {}, false],
    ['null counts as 0', { yOffset: null }, { yOffset: 0 }, true],
    ['unknown keys are ignored', { bogus: 1, constructor: 2 }, {}, false],
    ['an equal value is no change', { opacity: 0.56 }, {}, false],
    ['useFixedSize false stays a boolean', { useFixedSize: false }, { useFixedSize: false }, true],
    ['useFixedSize by number', { useFixedSize: 0 }, { useFixedSize: false }, true],
    ['not an object', 'enabled', {}, false],
  ])('%s', (_, partial, expected, changed) => {
    const c = config()
    expect(mergeFakeProjectionConfig(c, partial)).toBe(changed)
    expect(c).toEqual({ ...defaultFakeProjectionConfig, ...expected })
    expect(Object.keys(c)).toEqual(Object.keys(defaultFakeProjectionConfig))
  })
})

describe('footprint', () => {
  it('keys the transform at four decimals', () => {
    const m = boxModel()
    m.position.set(1.23456, 0.5, -2)
    m.rotation.y = 0.5
    expect(transformKey(m)).toBe('1.2346|0.5000|-2.0000|1.0000|1.0000|1.0000|0.0000|0.5000|0.0000')
  })

  it.each([
    // [box x, z, fixed, width, depth]
    ['fixed size by default', 2, 1, true, 7.4, 5.4],
    ['wide model from its x size', 6, 1, false, 6.48, 2.4],
    ['deep model: width from depth, depth from z', 1, 8, false, 5.76, 7.52],
    ['tiny model clamped to the minimum', 0.1, 0.1, false, 3.2, 2.4],
    ['huge model clamped to the maximum', 40, 40, false, 11.52, 8.64],
  ])('%s', (_, x, z, fixed, width, depth) => {
    const d = measureFootprint(boxModel(x, 1, z), config({ useFixedSize: fixed }))!
    expect(d.width).toBeCloseTo(width, 6)
    expect(d.depth).toBeCloseTo(depth, 6)
  })

  it('records the centre offset and base scales, 1 for a zero scale', () => {
    const m = boxModel(2, 1, 1, 1.5)
    m.scale.set(0, 1, -2)
    m.position.x = 1
    const d = measureFootprint(m, config())!
    expect([d.baseScaleX, d.baseScaleZ]).toEqual([1, 2])
    expect(d.offsetX).toBeCloseTo(0, 6)
    const n = boxModel(2, 1, 1, 1.5)
    expect(measureFootprint(n, config())!.offsetX).toBeCloseTo(1.5, 6)
  })

  it('has none for an empty model', () => {
    expect(measureFootprint(new Group(), config())).toBeNull()
  })

  it('widens with the zoom only when the size is not fixed, within the bounds', () => {
    const m = boxModel(4, 1, 2)
    const free = config({ useFixedSize: false })
    const d = measureFootprint(m, free)!
    m.scale.setScalar(1.5)
    const p = placeProjection(m, d, free)
    expect(p.scale[0]).toBeCloseTo(4 * 1.08 * 1.5, 6)
    expect(p.scale[1]).toBeCloseTo(2.4 * 1.5, 6)
    m.scale.setScalar(5)
    expect(placeProjection(m, d, free).scale.slice(0, 2)).toEqual([11.52, 8.64])
    const fixed = config()
    expect(placeProjection(m, measureFootprint(boxModel(4, 1, 2), fixed)!, fixed).scale).toEqual([7.4, 5.4, 1])
  })

  it('lies on the contact plane raised by the offset, under the box centre', () => {
    const m = boxModel(2, 1, 1, 1)
    m.position.set(0.5, 0.5, -1)
    const c = config({ yOffset: 0.05 })
    const p = placeProjection(m, measureFootprint(m, c)!, c)
    expect(p.position[0]).toBeCloseTo(1.5, 6)
    expect(p.position[1]).toBeCloseTo(-4.85, 6)
    expect(p.position[2]).toBeCloseTo(-1, 6)
  })
})

describe('paintProjection', () => {
  it.each([
    [100, 256],
    [300.4, 300],
    [1024, 1024],
  ])('textureSize %s paints a %s square', (size, edge) => {
    const { makeCanvas } = recordingCanvas()
    const canvas = paintProjection(config({ textureSize: size }), makeCanvas)
    expect([canvas.width, canvas.height]).toEqual([edge, edge])
  })

  it('paints the wide, core and tail ellipses at their centres with their gradients', () => {
    const { calls, makeCanvas } = recordingCanvas()
    paintProjection(config({ textureSize: 1000, tailOffsetX: 0.3, coreAlphaMid: 0.5 }), makeCanvas)
    expect(calls.translate).toEqual([
      [500, 600],
      [500, 540],
      [300, 480],
    ])
    expect(calls.scale).toEqual([
      [1.82, 0.86],
      [1.22, 0.64],
      [1.56, 0.5],
    ])
    expect(calls.gradients.map((g) => [g[2], g[5]])).toEqual([
      [20, 340],
      [10, 280],
      [20, 240],
    ])
    expect(calls.stops.slice(4, 8)).toEqual([
      [0, 'rgba(0, 0, 0, 0.68)'],
      [0.34, 'rgba(0, 0, 0, 0.5)'],
      [0.74, 'rgba(0, 0, 0, 0.14)'],
      [1, 'rgba(0, 0, 0, 0)'],
    ])
    expect(calls.stops.slice(8)).toEqual([
      [0, 'rgba(0, 0, 0, 0.18)'],
      [0.48, 'rgba(0, 0, 0, 0.12)'],
      [1, 'rgba(0, 0, 0, 0)'],
    ])
  })
})

describe('createFakeProjection', () => {
  function setup() {
    const scene = new Scene()
    const model = boxModel(2, 1, 1)
    scene.add(model)
    const state = { model: model as Group | null, assetType: 'model' }
    const { makeCanvas } = recordingCanvas()
    const projection = createFakeProjection(scene, () => state, makeCanvas)
    return { scene, model, state, projection, plane: projection.plane }
  }

  it('stays hidden with the default settings', () => {
    const { projection, plane } = setup()
    projection.update(true)
    expect(plane.visible).toBe(false)
    expect(projection.getConfig()).toEqual(defaultFakeProjectionConfig)
  })

  it('answers copies: changing an answer changes nothing', () => {
    const { projection } = setup()
    const answer = projection.setConfig({ enabled: true })
    answer.opacity = 0
    answer.enabled = false
    expect(projection.getConfig()).toMatchObject({ enabled: true, opacity: 0.56 })
    const got = projection.getConfig()
    got.textureSize = 1
    expect(projection.refresh().textureSize).toBe(1024)
  })

  it('shows the fixed-size projection under the shown model, turned with it', () => {
    const { projection, plane, model } = setup()
    model.rotation.y = 0.7
    projection.setConfig({ enabled: true })
    expect(plane.visible).toBe(true)
    expect([plane.scale.x, plane.scale.y]).toEqual([7.4, 5.4])
    expect(plane.position.y).toBeCloseTo(-4.88, 6)
    // The plane lies flat: its normal points up, its local x follows the model's yaw.
    plane.updateMatrixWorld(true)
    const normal = new Vector3(0, 0, 1).applyQuaternion(plane.quaternion)
    const xAxis = new Vector3(1, 0, 0).applyQuaternion(plane.quaternion)
    expect(normal.y).toBeCloseTo(1, 6)
    expect(Math.atan2(-xAxis.z, xAxis.x)).toBeCloseTo(0.7, 6)
    expect(plane.material.opacity).toBe(0.56)
  })

  it.each([
    ['no model', { model: null }],
    ['a demo is shown', { assetType: 'demo' }],
    ['nothing is shown', { assetType: 'none' }],
  ])('hides the projection when %s', (_, over) => {
    const { projection, plane, state } = setup()
    projection.setConfig({ enabled: true })
    Object.assign(state, over)
    projection.update()
    expect(plane.visible).toBe(false)
  })

  it('hides the projection under a hidden model', () => {
    const { projection, plane, model } = setup()
    projection.setConfig({ enabled: true })
    model.visible = false
    projection.update()
    expect(plane.visible).toBe(false)
  })

  it('recomputes the footprint only when the transform changes or the settings do', () => {
    const { projection, model } = setup()
    projection.setConfig({ enabled: true, useFixedSize: false })
    const first = model.userData[DESCRIPTOR_KEY]
    projection.update()
    expect(model.userData[DESCRIPTOR_KEY]).toBe(first)
    model.position.x = 1
    projection.update()
    expect(model.userData[DESCRIPTOR_KEY]).not.toBe(first)
    expect(model.userData[TRANSFORM_KEY]).toBe(transformKey(model))
    const second = model.userData[DESCRIPTOR_KEY]
    projection.setConfig({ widthMultiplier: 2 })
    expect(model.userData[DESCRIPTOR_KEY]).not.toBe(second)
    expect(model.userData[DESCRIPTOR_KEY].width).toBeCloseTo(4, 6)
  })

  it('shows the outline and arrow only while the helper is on', () => {
    const { projection, plane } = setup()
    const lines = plane.children as Mesh[]
    expect(lines.map((l) => [l.visible, (l.material as MeshBasicMaterial).opacity])).toEqual([
      [false, 0],
      [false, 0],
    ])
    projection.setConfig({ debugHelperVisible: true, debugHelperOpacity: 0.5 })
    expect(lines.map((l) => [l.visible, (l.material as MeshBasicMaterial).opacity, l.renderOrder])).toEqual([
      [true, 0.5, 1000],
      [true, 0.5, 1001],
    ])
  })

  it('repaints only on a change, a reset or a refresh', () => {
    const { projection } = setup()
    const first = projection.texture
    projection.setConfig({ opacity: 0.56, bogus: 1 })
    expect(projection.texture).toBe(first)
    projection.setConfig({ textureSize: 100 })
    const second = projection.texture!
    expect(second).not.toBe(first)
    expect((second.image as HTMLCanvasElement).width).toBe(256)
    projection.refresh()
    expect(projection.texture).not.toBe(second)
  })

  it('resets to the defaults and hides again', () => {
    const { projection, plane } = setup()
    projection.setConfig({ enabled: true, opacity: 0.2, useFixedSize: false })
    expect(plane.visible).toBe(true)
    expect(projection.resetConfig()).toEqual(defaultFakeProjectionConfig)
    expect(plane.visible).toBe(false)
    expect(plane.material.opacity).toBe(0)
  })
})
