import { describe, expect, it } from 'vitest'
import * as THREE from 'three'
import { HISTORY_LIMIT, createHistory } from '../../src/editors/model/history'
import {
  clampPanels,
  exportFileName,
  formatBytes,
  formatCount,
  formatTime,
  frameCountOf,
  sliderStep,
  subtitleOf,
} from '../../src/editors/model/formats'
import { TEXTURE_SLOTS, applyOpacity, carryTextureSettings, clearSlot, formOf, parseHexColor } from '../../src/editors/model/materialRules'
import { restoreSnapshot, takeSnapshot } from '../../src/editors/model/materialSnapshot'
import { computeStats, editableMaterials, summarize } from '../../src/editors/model/modelSummary'

function clock() {
  let t = 1000
  return { now: () => t, advance: (ms: number) => (t += ms) }
}

describe('undo history', () => {
  it('merges edits of one key within 700 ms into one entry that undoes to the first value', () => {
    const c = clock()
    const history = createHistory(c.now)
    let x = 0
    const set = (from: number, to: number) => {
      x = to
      history.record({ label: '位置 X', mergeKey: 'object:a:position:x', undo: () => (x = from), redo: () => (x = to) })
    }
    set(0, 1)
    c.advance(300)
    set(1, 2)
    c.advance(300)
    set(2, 3)
    expect(history.undoStack).toHaveLength(1)
    c.advance(1000)
    set(3, 4)
    expect(history.undoStack).toHaveLength(2)
    expect(history.undo()).toBe('位置 X')
    expect(x).toBe(3)
    expect(history.undo()).toBe('位置 X')
    expect(x).toBe(0)
    expect(history.redo()).toBe('位置 X')
    expect(x).toBe(3)
  })

  it('keeps 120 entries, and a new edit empties the redo stack', () => {
    const history = createHistory(clock().now)
    const done: number[] = []
    for (let i = 0; i < 121; i++) history.record({ label: `e${i}`, undo: () => done.push(i), redo: () => {} })
    expect(history.undoStack).toHaveLength(HISTORY_LIMIT)
    expect(history.undoStack[0].label).toBe('e1')
    history.undo()
    expect(history.redoStack).toHaveLength(1)
    history.record({ label: 'new', undo: () => {}, redo: () => {} })
    expect(history.redoStack).toHaveLength(0)
  })

  it('ignores records made while undoing', () => {
    const history = createHistory(clock().now)
    history.record({
      label: 'a',
      undo: () => history.record({ label: 'inner', undo: () => {}, redo: () => {} }),
      redo: () => {},
    })
    history.undo()
    expect(history.undoStack).toHaveLength(0)
    expect(history.redoStack.map((e) => e.label)).toEqual(['a'])
  })
})

describe('formats and names', () => {
  it.each([
    [3.5, '00:03.50'],
    [0, '00:00.00'],
    [75.25, '01:15.25'],
    [-1, '00:00.00'],
  ])('time %s -> %s', (s, text) => expect(formatTime(s)).toBe(text))

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [2097152, '2.00 MB'],
    [3 * 1073741824, '3.00 GB'],
  ])('bytes %s -> %s', (b, text) => expect(formatBytes(b)).toBe(text))

  it('counts with zh-CN grouping', () => expect(formatCount(1234567)).toBe('1,234,567'))

  it.each([
    ['', '', '当前资产'],
    ['/sitepack/a.glb', '', '/sitepack/a.glb'],
    ['/sitepack/' + 'x'.repeat(40) + '/model-final-v2.glb', '', '/sitepack/xxxxxx...xxxxx/model-final-v2.glb'],
    ['/sitepack/a.glb', 'blob:abc', '外部本地文件'],
  ])('subtitle of %s', (path, url, text) => expect(subtitleOf(path, url)).toBe(text))

  it.each([
    ['car.glb', 'car-edited.glb'],
    ['.glb', 'edited-model-edited.glb'],
    ['my.model.glb', 'my.model-edited.glb'],
    ['GLB 模型', 'GLB 模型-edited.glb'],
  ])('export name of %s', (name, file) => expect(exportFileName(name)).toBe(file))

  it.each([
    [1600, { outliner: 280, inspector: 320 }, { outliner: 280, inspector: 320 }],
    [1600, { outliner: 100, inspector: 2000 }, { outliner: 220, inspector: 720 }],
    [1000, { outliner: 600, inspector: 320 }, { outliner: 280, inspector: 320 }],
    [1200, { outliner: 900, inspector: 900 }, { outliner: 220, inspector: 580 }],
  ])('panels at %s', (w, widths, expected) => expect(clampPanels(w, widths)).toEqual(expected))

  it('timeline frames and slider step', () => {
    expect(frameCountOf(200 / 30)).toBe(200)
    expect(frameCountOf(0)).toBe(0)
    expect(sliderStep(false, 0)).toBe(0.001)
    expect(sliderStep(true, 3)).toBe(0.01)
    expect(sliderStep(true, 60)).toBeCloseTo(1 / 30)
  })
})

describe('material rules', () => {
  it.each([
    ['ABCDEF', '#abcdef'],
    ['#A1b2C3', '#a1b2c3'],
    [' 123456 ', '#123456'],
    ['red', null],
    ['#abc', null],
    ['', null],
  ])('colour %s', (text, value) => expect(parseHexColor(text)).toBe(value))

  it('opacity below 1 switches transparency on; back to 1 keeps it', () => {
    const m = new THREE.MeshStandardMaterial()
    applyOpacity(m, 0.5)
    expect(m.transparent).toBe(true)
    applyOpacity(m, 1)
    expect(m.transparent).toBe(true)
  })

  it.each([
    [1, false],
    [0.8, true],
  ])('clearing the alpha map at opacity %s leaves transparent %s', (opacity, transparent) => {
    const m = new THREE.MeshStandardMaterial({ transparent: true, opacity, alphaMap: new THREE.Texture() })
    clearSlot(m, 'alphaMap')
    expect(m.alphaMap).toBeNull()
    expect(m.transparent).toBe(transparent)
  })

  it('a replacing texture keeps the old settings; a new one takes the slot defaults', () => {
    const normal = TEXTURE_SLOTS.find((s) => s.key === 'normalMap')!
    const old = new THREE.Texture()
    old.repeat.set(4, 4)
    old.wrapS = old.wrapT = THREE.RepeatWrapping
    old.colorSpace = THREE.NoColorSpace
    const next = new THREE.Texture()
    carryTextureSettings(next, old, normal)
    expect([next.repeat.x, next.repeat.y, next.wrapS, next.colorSpace]).toEqual([4, 4, THREE.RepeatWrapping, THREE.NoColorSpace])
    const base = TEXTURE_SLOTS.find((s) => s.key === 'map')!
    const fresh = new THREE.Texture()
    carryTextureSettings(fresh, null, base)
    expect([fresh.colorSpace, fresh.wrapS, fresh.wrapT, fresh.flipY]).toEqual([
      THREE.SRGBColorSpace,
      THREE.ClampToEdgeWrapping,
      THREE.ClampToEdgeWrapping,
      false,
    ])
  })

  it('fills the form with rounded values and defaults for what the material lacks', () => {
    const form = formOf(new THREE.MeshBasicMaterial({ color: 0x336699, name: 'paint' }))
    expect(form).toMatchObject({ name: 'paint', color: '#336699', emissive: '#000000', roughness: 1, depthWrite: true, side: 0 })
    expect(formOf(new THREE.MeshPhysicalMaterial({ roughness: 0.456, ior: 1.4567 }))).toMatchObject({ roughness: 0.46, ior: 1.457 })
  })

  it('a snapshot keeps its texture when the live one changes later', () => {
    const image = { width: 2, height: 2 }
    const texture = new THREE.Texture(image as unknown as HTMLImageElement)
    const m = new THREE.MeshStandardMaterial({ map: texture, roughness: 0.3 })
    const snap = takeSnapshot(m)
    texture.repeat.set(5, 5)
    m.map = null
    m.roughness = 0.9
    restoreSnapshot(m, snap)
    expect(m.roughness).toBeCloseTo(0.3)
    expect(m.map).not.toBe(texture)
    expect(m.map!.repeat.x).toBe(1)
    expect(m.map!.source).toBe(texture.source)
  })
})

describe('model summary', () => {
  function model() {
    const shared = new THREE.MeshStandardMaterial({ name: '漆面' })
    const other = new THREE.MeshStandardMaterial({ name: '玻璃', map: new THREE.Texture({ width: 4, height: 2 } as unknown as HTMLImageElement) })
    const root = new THREE.Group()
    const a = new THREE.Mesh(new THREE.BoxGeometry(), shared)
    a.name = '车门'
    const b = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1, 2, 2, 2), shared)
    b.name = '车顶'
    const c = new THREE.Mesh(new THREE.PlaneGeometry(), other)
    c.name = '窗'
    root.add(a, b, c)
    return root
  }

  it('lists a shared material once with two owners', () => {
    const list = editableMaterials(model())
    expect(list.map((e) => [e.label, e.owners.size])).toEqual([
      ['漆面', 2],
      ['玻璃', 1],
    ])
  })

  it('counts statistics once per material and texture', () => {
    const stats = computeStats(model(), 1)
    expect(stats).toMatchObject({ objectCount: 4, meshCount: 3, materialCount: 2, textureCount: 1, textureBytes: 32, animationCount: 1 })
    expect(stats.triangleCount).toBe(12 + 48 + 2)
  })

  it('orders materials by meshes, meshes by triangles', () => {
    const s = summarize(model(), [new THREE.AnimationClip('', 2, [])], '项目资产', null)
    expect(s.materials.map((m) => m.name)).toEqual(['漆面', '玻璃'])
    expect(s.meshes.map((m) => m.name)).toEqual(['车顶', '车门', '窗'])
    expect(s.textures.map((t) => [t.name, t.dimensions, t.properties])).toEqual([['Texture 1', '4 × 2', ['map']]])
    expect(s.animations[0]).toMatchObject({ name: '动画 1', rawName: '未命名动画', durationText: '00:02.00' })
    expect(s.geometryCount).toBe(3)
  })
})
