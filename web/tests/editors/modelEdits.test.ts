// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as THREE from 'three'
import { ElMessage } from 'element-plus'
import { createRightGestures } from '../../src/editors/model/gestures'
import { useMaterialEditor } from '../../src/editors/model/useMaterialEditor'
import { useModelEditor } from '../../src/editors/model/useModelEditor'
import { buildTree, wrapForPreview } from '../../src/editors/model/useModelLoader'

vi.mock('element-plus', () => ({ ElMessage: { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() } }))

function setup() {
  const texture = new THREE.Texture({ width: 8, height: 8 } as unknown as HTMLImageElement)
  texture.name = 'base.png'
  const material = new THREE.MeshStandardMaterial({ name: 'paint', map: texture, roughness: 0.5 })
  const scene = new THREE.Group()
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(), material)
  mesh.name = 'door'
  scene.add(mesh)
  const editor = useModelEditor({ assetPath: '/sitepack/car.glb', assetName: 'car.glb' })
  editor.model.value = { scene, clips: [], root: wrapForPreview(scene) }
  buildTree(scene, editor.nodeIndex)
  const materials = useMaterialEditor(editor)
  editor.select(mesh.uuid)
  materials.refreshForSelection()
  return { editor, materials, material, mesh, texture }
}

let now = 0
beforeEach(() => {
  now = 10_000
  vi.spyOn(Date, 'now').mockImplementation(() => now)
})
afterEach(() => vi.restoreAllMocks())

describe('node edits', () => {
  it('three X edits within 700 ms are one "位置 X"; a fourth 1 s later is another', () => {
    const { editor, mesh } = setup()
    for (const x of [1, 2, 3]) {
      editor.setTransform('position', 'x', x)
      now += 200
    }
    expect(editor.history.undoStack.map((e) => e.label)).toEqual(['位置 X'])
    now += 1000
    editor.setTransform('position', 'x', 4)
    expect(editor.history.undoStack).toHaveLength(2)
    editor.undo()
    editor.undo()
    expect(mesh.position.x).toBe(0)
    expect(editor.status.value).toBe('已撤回: 位置 X')
  })

  it('ignores text, NaN and changes below a millionth; rotation goes in as degrees', () => {
    const { editor, mesh } = setup()
    for (const v of ['abc', NaN, '', 0.0000001]) editor.setTransform('position', 'y', v)
    expect(editor.history.undoStack).toHaveLength(0)
    editor.setTransform('rotation', 'z', 90)
    expect(mesh.rotation.z).toBeCloseTo(Math.PI / 2)
    editor.setVisible(mesh.uuid, false)
    expect(editor.history.undoStack.map((e) => e.label)).toEqual(['旋转 Z', '隐藏对象'])
    editor.undo()
    expect(mesh.visible).toBe(true)
  })
})

describe('material edits', () => {
  it('lists the material with its owner count and fills the form', () => {
    const { materials } = setup()
    expect(materials.list.value.map((e) => [e.label, e.owners.size])).toEqual([['paint', 1]])
    expect(materials.form.roughness).toBe(0.5)
  })

  it('ten roughness steps within 700 ms give one "粗糙度" undone to the first value', () => {
    const { editor, materials, material } = setup()
    for (let i = 1; i <= 10; i++) {
      materials.setNumber('roughness', 0.5 + i * 0.02)
      now += 60
    }
    expect(editor.history.undoStack.map((e) => e.label)).toEqual(['粗糙度'])
    editor.undo()
    expect(material.roughness).toBeCloseTo(0.5)
  })

  it('colours: ABCDEF is taken as #abcdef, "red" changes nothing', () => {
    const { materials, material } = setup()
    materials.setColor('color', 'ABCDEF')
    expect(material.color.getHexString()).toBe('abcdef')
    materials.setColor('color', 'red')
    expect(material.color.getHexString()).toBe('abcdef')
    expect(materials.form.color).toBe('#abcdef')
  })

  it('opacity clamps, switches transparency on at 0.5 and keeps it at 1', () => {
    const { materials, material } = setup()
    materials.setNumber('opacity', 0.5)
    expect(material.transparent).toBe(true)
    materials.setNumber('opacity', 7)
    expect(material.opacity).toBe(1)
    expect(material.transparent).toBe(true)
  })

  it('a texture replacement is undone to the old texture after a later repeat edit was undone', async () => {
    const { editor, materials, material, texture } = setup()
    const replacement = new THREE.Texture({ width: 4, height: 4 } as unknown as HTMLImageElement)
    vi.spyOn(THREE.TextureLoader.prototype, 'loadAsync').mockResolvedValue(replacement)
    texture.repeat.set(4, 4)
    materials.startReplace('map', document.createElement('input'))
    await materials.replaceFromFile(new File([new Uint8Array([1])], 'new.png'), null)
    expect(material.map).toBe(replacement)
    expect(replacement.repeat.x).toBe(4)
    materials.setTextureProp('map', 'repeat:x', 2)
    expect(editor.history.undoStack.map((e) => e.label)).toEqual(['基础色贴图贴图', '基础色贴图 repeat X'])
    editor.undo()
    expect(material.map!.repeat.x).toBe(4)
    editor.undo()
    expect(material.map!.source).toBe(texture.source)
    expect(material.map!.name).toBe('base.png')
  })

  it('a file that is no image ends in "替换贴图失败: <text>" and changes nothing', async () => {
    const { editor, materials, material, texture } = setup()
    vi.spyOn(THREE.TextureLoader.prototype, 'loadAsync').mockRejectedValue(new Event('error'))
    materials.startReplace('map', document.createElement('input'))
    await materials.replaceFromFile(new File(['text'], 'notes.txt'), null)
    expect(material.map).toBe(texture)
    expect(editor.history.undoStack).toHaveLength(0)
    expect(vi.mocked(ElMessage.error)).toHaveBeenCalledWith('替换贴图失败: 无法读取图片 notes.txt')
  })
})

describe('right-button gestures', () => {
  it('a right drag opens no menu, a still right click does (menu sent on the press or after the release)', () => {
    let t = 0
    const g = createRightGestures(() => t)
    const opened: string[] = []
    // Linux: the menu event comes with the press.
    g.press('viewport', '', 100, 100)
    g.contextMenu('viewport', '', () => opened.push('drag'))
    g.move(130, 100)
    g.release()
    // Windows: it comes after the release, inside the 260 ms window.
    g.press('tree', 'a', 0, 0)
    g.move(0, 20)
    g.release()
    t += 100
    g.contextMenu('tree', 'a', () => opened.push('late'))
    // A still click opens it.
    g.press('viewport', '', 50, 50)
    g.contextMenu('viewport', '', () => opened.push('click'))
    g.move(53, 52)
    g.release()
    t += 1000
    g.contextMenu('tree', 'a', () => opened.push('later'))
    expect(opened).toEqual(['click', 'later'])
  })
})
