import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { BoxGeometry, Group, Mesh, MeshStandardMaterial, SRGBColorSpace, Texture } from 'three'
import { settleUploads } from '../../src/scene/gltfFiles'
import { GL_COPIES, releaseObject, residentBytes } from '../../src/scene/releaseObject'

// jsdom has no ImageBitmap: a stand-in whose close empties it, as the browser's does.
class FakeBitmap {
  closed = false
  constructor(
    public width: number,
    public height: number,
  ) {}
  close(): void {
    this.closed = true
    this.width = this.height = 0
  }
}

beforeEach(() => vi.stubGlobal('ImageBitmap', FakeBitmap))
afterEach(() => vi.unstubAllGlobals())

const picture = () => new FakeBitmap(64, 32)
const textured = (...maps: Texture[]) => {
  const root = new Group()
  for (const map of maps) root.add(new Mesh(new BoxGeometry(), new MeshStandardMaterial({ map })))
  return root
}

describe('decoded pictures of a model', () => {
  it.each([
    ['on the GPU as it is drawn: closed', SRGBColorSpace, false, true],
    ['its colour space changed after the upload: kept for the second upload', '', false, false],
    ['never handed to the GPU (lost context): kept', 'not-uploaded', false, false],
    ['a clone sharing the picture was not handed: kept', SRGBColorSpace, true, false],
  ])('%s', (_, uploadedAs, cloneUnhanded, closed) => {
    const map = new Texture(picture())
    map.colorSpace = SRGBColorSpace
    const maps = [map]
    if (cloneUnhanded) maps.push(map.clone())
    const model = textured(...maps)
    settleUploads({ textures: new Map([[map, uploadedAs]]), open: true }, model)
    expect((map.image as FakeBitmap).closed).toBe(closed)
  })

  it('a texture the model does not use is disposed, its picture closed unless a used one shares it', () => {
    const used = new Texture(picture())
    const unused = new Texture(picture())
    const sharing = used.clone()
    const disposed: Texture[] = []
    for (const t of [unused, sharing]) t.addEventListener('dispose', () => disposed.push(t))
    const uploads = new Map([
      [used, used.colorSpace],
      [unused, unused.colorSpace],
      [sharing, sharing.colorSpace],
    ])
    settleUploads({ textures: uploads, open: true }, textured(used))
    expect(disposed).toEqual([unused, sharing])
    expect([(unused.image as FakeBitmap).closed, (used.image as FakeBitmap).closed]).toEqual([true, true])
  })

  it('a released model closes its pictures; the estimate counts a closed picture on the GPU only', () => {
    const map = new Texture(picture())
    const model = textured(map)
    const geometryBytes =
      (1 + GL_COPIES) *
      [...Object.values((model.children[0] as Mesh).geometry.attributes), (model.children[0] as Mesh).geometry.index].reduce(
        (n, a) => n + (a?.array.byteLength ?? 0),
        0,
      )
    expect(residentBytes(model)).toBe(Math.round(geometryBytes + 64 * 32 * 4 * (1 + 3 * (4 / 3))))
    settleUploads({ textures: new Map([[map, map.colorSpace]]), open: true }, model)
    expect(residentBytes(model)).toBe(Math.round(geometryBytes + 64 * 32 * 4 * 3 * (4 / 3)))
    const fresh = new Texture(picture())
    releaseObject(textured(fresh))
    expect((fresh.image as FakeBitmap).closed).toBe(true)
  })
})
