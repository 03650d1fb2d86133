import { describe, expect, it } from 'vitest'
import {
  isLocalFileUrl,
  isWindowsPath,
  localFileUrlToPath,
  modelLoadKey,
  parseSplatPosition,
  parseSplatRotation,
  parseSplatScale,
  shellReadPath,
  splatAlphaThreshold,
  splatFormatOf,
} from '../../src/scene/loaderPaths'
import { canRenderModelThumbnail, modelExtensionOf, thumbnailEdge, thumbnailKey } from '../../src/scene/thumbnailRules'

describe('loader path kinds', () => {
  it.each([
    ['/home/op/show/m.glb', false, false],
    ['C:\\show\\m.glb', true, false],
    ['d:/show/m.glb', true, false],
    ['\\\\server\\share\\m.glb', true, false],
    ['C:m.glb', false, false],
    ['asset://localhost/home/op/m.glb', false, true],
    ['http://asset.localhost/home/op/m.glb', false, true],
    ['https://asset.localhost/C%3A/x/m.glb', false, true],
    ['http://asset.localhostx/m.glb', false, false],
    ['asset://localhost', false, false],
    ['https://example.test/m.glb', false, false],
  ])('%s: windows %s, local-file URL %s', (path, windows, url) => {
    expect(isWindowsPath(path)).toBe(windows)
    expect(isLocalFileUrl(path)).toBe(url)
  })

  it.each([
    ['asset://localhost/home/op/my%20show/m.glb', '/home/op/my show/m.glb'],
    ['http://asset.localhost/home/op/%E5%B1%95%E5%93%81.glb', '/home/op/展品.glb'],
    ['https://asset.localhost/C%3A/show/m.glb', 'C:\\show\\m.glb'],
    ['asset://localhost/C:/show/a%20b.glb', 'C:\\show\\a b.glb'],
    ['asset://localhost/home/op/100%.glb', '/home/op/100%.glb'],
    ['/plain/path.glb', '/plain/path.glb'],
  ])('local-file URL %s reads %s', (url, path) => {
    expect(localFileUrlToPath(url)).toBe(path)
  })

  it.each([
    ['asset://localhost/home/op/my%20show/m.glb', '/home/op/my show/m.glb'],
    ['C:/show/m.glb', 'C:\\show\\m.glb'],
    ['/home/op/m.glb', '/home/op/m.glb'],
  ])('the shell reads %s as %s', (input, path) => {
    expect(shellReadPath(input)).toBe(path)
  })

  it.each([
    ['scene.PLY', 'ply'],
    ['a/b.splat?x=1', 'splat'],
    ['a/b.ksplat#frag', 'ksplat'],
    [' x.SPZ ', 'spz'],
    ['x.glb', null],
  ])('splat format of %s is %s', (path, format) => {
    expect(splatFormatOf(path)).toBe(format)
  })

  it('gives forced loads a key of their own', () => {
    expect(modelLoadKey('a.glb', false)).toBe('a.glb')
    expect(modelLoadKey('a.glb', true, 5, 0.25)).toBe('a.glb::forceReload::5::0.25')
  })
})

describe('splat transform rules', () => {
  it.each([
    [2.5, [2.5, 2.5, 2.5]],
    ['2.5', [2.5, 2.5, 2.5]],
    ['-3', [-3, -3, -3]],
    ['0', [1, 1, 1]],
    [0, [1, 1, 1]],
    ['2.5x', [1, 1, 1]],
    ['.5', [1, 1, 1]],
    [
      [2, 'a', 3],
      [2, 1, 3],
    ],
    [
      [2, 3],
      [1, 1, 1],
    ],
    [NaN, [1, 1, 1]],
    [null, [1, 1, 1]],
  ])('scale %j gives %j', (input, expected) => {
    expect(parseSplatScale(input)).toEqual(expected)
  })

  it.each([
    [
      [0, 0, 0],
      [0, 0, 0, 1],
    ],
    [
      [0, 0, 0, 2],
      [0, 0, 0, 1],
    ],
    [
      [1, 'x', 0, 1],
      [Math.SQRT1_2, 0, 0, Math.SQRT1_2],
    ],
    [
      [0, 0, 0, 0],
      [0, 0, 0, 1],
    ],
    ['nope', [0, 0, 0, 1]],
  ])('rotation %j gives %j', (input, expected) => {
    parseSplatRotation(input).forEach((v, i) => expect(v).toBeCloseTo(expected[i] as number, 12))
  })

  it.each([
    [
      [1, 'a', 3],
      [1, 0, 3],
    ],
    [
      [1, 2],
      [0, 0, 0],
    ],
    [undefined, [0, 0, 0]],
  ])('position %j gives %j', (input, expected) => {
    expect(parseSplatPosition(input)).toEqual(expected)
  })

  it('uses alpha threshold 1 unless a finite number is given', () => {
    expect([splatAlphaThreshold(5), splatAlphaThreshold('5'), splatAlphaThreshold(Infinity)]).toEqual([5, 1, 1])
  })
})

describe('thumbnail rules', () => {
  it.each([
    ['model.GLB?x=1', 'glb', true],
    ['a/b.gltf#x', 'gltf', true],
    ['C:\\m\\x.FBX', 'fbx', true],
    ['x.obj', 'obj', true],
    ['x.stl', 'stl', false],
    ['dir.v2/model', '', false],
    ['dir.v2\\model', '', false],
    ['', '', false],
  ])('%s has extension %j (supported %s)', (path, ext, supported) => {
    expect(modelExtensionOf(path)).toBe(ext)
    expect(canRenderModelThumbnail(path)).toBe(supported)
  })

  it.each([
    [64, 128],
    [undefined, 320],
    [0, 320],
    [NaN, 320],
    ['500', 320],
    [512, 512],
  ])('size %j renders at %j', (size, edge) => {
    expect(thumbnailEdge(size)).toBe(edge)
    expect(thumbnailKey(edge, 'a.glb')).toBe(`${edge}:a.glb`)
  })
})
