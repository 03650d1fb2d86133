import { describe, expect, it } from 'vitest'
import {
  applyDocument,
  buildDocument,
  cropRule,
  insetCrop,
  nearestExportScale,
  parseSidecar,
  readAdjustments,
  readFlips,
  sidecarBytes,
} from '../../src/editors/image/document'
import { asideBackupPath, pathParts, projectFilesOf } from '../../src/editors/image/projectFiles'
import { filterText, scaledSize, thumbnailSize } from '../../src/editors/image/render'
import { boundBox, fitView, stageToSource, zoomAbout, zoomPercent } from '../../src/editors/image/view'

describe('path parts and project files', () => {
  it.each([
    ['/sitepack/.assets/photo.png', '/sitepack/.assets', 'photo.png', 'photo', '.png'],
    ['/sitepack/.assets/a.b.JPG', '/sitepack/.assets', 'a.b.JPG', 'a.b', '.jpg'],
    ['/sitepack/.assets/.hidden', '/sitepack/.assets', '.hidden', '.hidden', ''],
    ['photo.png', '', 'photo.png', 'photo', '.png'],
    ['C:\\data\\sitepack\\x\\y.Png', 'C:/data/sitepack/x', 'y.Png', 'y', '.png'],
    ['/sitepack/noext', '/sitepack', 'noext', 'noext', ''],
  ])('%s', (path, dir, fileName, baseName, extension) => {
    expect(pathParts(path)).toEqual({ dir, fileName, baseName, extension })
  })

  it.each([
    ['/sitepack/.assets/photo.png', '/sitepack/.assets/photo.pvqimg.json', '/sitepack/.assets/photo.pvqimg-source.png'],
    ['/sitepack/.assets/a.b.JPG', '/sitepack/.assets/a.b.pvqimg.json', '/sitepack/.assets/a.b.pvqimg-source.jpg'],
    ['photo.png', 'photo.pvqimg.json', 'photo.pvqimg-source.png'],
    ['/sitepack/.hidden', '/sitepack/.hidden.pvqimg.json', '/sitepack/.hidden.pvqimg-source'],
  ])('project files of %s', (path, sidecar, backup) => {
    expect(projectFilesOf(path)).toEqual({ sidecar, backup })
  })

  it('names an orphaned backup aside by local time, then -1, -2', () => {
    const at = new Date(2026, 11, 17, 9, 5, 7)
    const backup = '/d/sitepack/.assets/photo.pvqimg-source.png'
    expect(asideBackupPath(backup, at, 0)).toBe('/d/sitepack/.assets/photo.pvqimg-source.20261217-090507.png')
    expect(asideBackupPath(backup, at, 2)).toBe('/d/sitepack/.assets/photo.pvqimg-source.20261217-090507-2.png')
  })
})

describe('document rules', () => {
  it.each([
    ['full when missing', undefined, 400, 300, { x: 0, y: 0, width: 400, height: 300 }],
    ['NaN and text', { x: NaN, y: 'a', width: NaN, height: '5' }, 400, 300, { x: 0, y: 0, width: 400, height: 300 }],
    ['narrower than 24', { x: 10, y: 10, width: 5, height: 2 }, 400, 300, { x: 10, y: 10, width: 24, height: 24 }],
    ['image narrower than 24', { x: 3, y: 0, width: 5, height: 50 }, 10, 300, { x: 0, y: 0, width: 10, height: 50 }],
    ['out of bounds', { x: 390, y: -20, width: 100, height: 9999 }, 400, 300, { x: 300, y: 0, width: 100, height: 300 }],
    ['negative and huge', { x: -5, y: 1e300, width: -50, height: 1e300 }, 400, 300, { x: 0, y: 0, width: 24, height: 300 }],
    ['fractions rounded', { x: 10.4, y: 10.6, width: 100.5, height: 50.2 }, 400, 300, { x: 10, y: 11, width: 101, height: 50 }],
  ])('crop: %s', (_name, crop, w, h, expected) => {
    expect(cropRule(crop, w, h)).toEqual(expected)
  })

  it.each([
    [60, 50],
    [90, 100],
    [87.5, 100],
    [5, 25],
    ['x', 100],
    [100, 100],
    [75, 75],
    [62.5, 75],
    [37.5, 50],
    [NaN, 100],
    [1e9, 100],
    [-3, 25],
  ])('export scale %s -> %s', (value, expected) => {
    expect(nearestExportScale(value)).toBe(expected)
  })

  it('reads adjustments clamped and flips by truthiness', () => {
    expect(readAdjustments({ brightness: 3, contrast: -500, saturation: 'x' })).toEqual({ brightness: 1, contrast: -100, saturation: 0 })
    expect(readAdjustments(null)).toEqual({ brightness: 0, contrast: 0, saturation: 0 })
    expect(readFlips({ horizontal: 1, vertical: '' })).toEqual({ horizontal: true, vertical: false })
  })

  it('a damaged sidecar is no document; a sound one applies through the rules', () => {
    const bytes = (text: string) => new TextEncoder().encode(text)
    expect(parseSidecar(bytes('not json'))).toBeNull()
    expect(parseSidecar(bytes('[1,2]'))).toBeNull()
    expect(parseSidecar(new Uint8Array([0xff, 0xfe, 0x7b]))).toBeNull()
    const doc = parseSidecar(bytes('{"crop":{"x":5,"y":5,"width":50,"height":40},"exportScale":60,"flip":{"vertical":true}}'))
    expect(applyDocument(doc, 200, 100)).toEqual({
      crop: { x: 5, y: 5, width: 50, height: 40 },
      flip: { horizontal: false, vertical: true },
      adjustments: { brightness: 0, contrast: 0, saturation: 0 },
      exportScale: 50,
    })
  })

  it('writes the sidecar in key order with a two-space indent', () => {
    const doc = buildDocument({
      assetPath: '/sitepack/.assets/照片.png',
      previewPath: '',
      assetName: '照片',
      sourcePath: '/sitepack/.assets/照片.pvqimg-source.png',
      sourceSize: { width: 400, height: 300 },
      crop: { x: 1, y: 2, width: 30, height: 40 },
      flip: { horizontal: true, vertical: false },
      adjustments: { brightness: 0.5, contrast: 0, saturation: 0 },
      exportScale: 75,
    })
    const text = new TextDecoder().decode(sidecarBytes(doc))
    expect(Object.keys(JSON.parse(text))).toEqual([
      'version',
      'assetPath',
      'previewPath',
      'assetName',
      'sourcePath',
      'sourceSize',
      'documentSize',
      'crop',
      'flip',
      'adjustments',
      'exportScale',
      'layers',
    ])
    expect(text).toContain('\n  "version": 1,\n  "assetPath": "/sitepack/.assets/照片.png"')
    expect(JSON.parse(text).documentSize).toEqual({ width: 30, height: 40 })
    expect(JSON.parse(text).layers).toEqual([])
  })
})

describe('render inputs', () => {
  it.each([
    [{ brightness: 0, contrast: 0, saturation: 0 }, 'brightness(1.000) contrast(1.000) saturate(1.000)'],
    [{ brightness: -0.25, contrast: 50, saturation: 1.5 }, 'brightness(0.750) contrast(1.500) saturate(2.500)'],
    [{ brightness: -1, contrast: -100, saturation: -1 }, 'brightness(0.000) contrast(0.000) saturate(0.000)'],
    [{ brightness: NaN, contrast: 1 / 3, saturation: 9 }, 'brightness(1.000) contrast(1.003) saturate(3.000)'],
  ])('filter %o', (adjustments, text) => {
    expect(filterText(adjustments)).toBe(text)
  })

  it('scales 4000 x 3000 at 25 % to 1000 x 750 with an 800 x 600 thumbnail', () => {
    expect(scaledSize(4000, 3000, 25)).toEqual({ width: 1000, height: 750 })
    expect(scaledSize(4000, 3000, 100)).toBeNull()
    expect(thumbnailSize(1000, 750)).toEqual({ width: 800, height: 600 })
    expect(thumbnailSize(300, 20)).toEqual({ width: 300, height: 20 })
    expect(scaledSize(3, 1, 10)).toEqual({ width: 1, height: 1 })
  })
})

describe('view maths', () => {
  it('fits with a 40 px margin and centres', () => {
    expect(fitView({ width: 1080, height: 680 }, 2000, 1000)).toEqual({ scale: 0.5, x: 40, y: 90 })
    // A tiny viewport still leaves 120 px to fit into.
    expect(fitView({ width: 50, height: 50 }, 1200, 1200).scale).toBeCloseTo(0.1)
    expect(fitView({ width: 100, height: 100 }, 100000, 100).scale).toBe(0.05)
  })

  it('zooms about the anchor within 0.25 to 12 times the base', () => {
    const viewport = { width: 1000, height: 500 }
    const view = { x: 0, y: 0, scale: 0.5 }
    const zoomed = zoomAbout(view, viewport, 1000, 1000, 2, { x: 100, y: 100 })
    expect(zoomed).toEqual({ scale: 1, x: -100, y: -100 })
    expect(zoomAbout(view, viewport, 1000, 1000, 1000).scale).toBe(6)
    expect(zoomAbout(view, viewport, 1000, 1000, 0.001).scale).toBe(0.125)
    expect(zoomPercent(0.005)).toBe(1)
    expect(zoomPercent(1.234)).toBe(123)
  })

  it('bounds the crop box inside the document', () => {
    const view = { x: 100, y: 50, scale: 0.5 }
    // Turned around, then kept inside.
    expect(boundBox({ x: 200, y: 100, width: -50, height: -20 }, view, 400, 200)).toEqual({ x: 150, y: 80, width: 50, height: 20 })
    // At least 24 x scale (12) and 4; at most the document.
    expect(boundBox({ x: 0, y: 0, width: 1, height: 1000 }, view, 400, 200)).toEqual({ x: 100, y: 50, width: 12, height: 100 })
    expect(boundBox({ x: 290, y: 140, width: 1, height: 1 }, { x: 0, y: 0, scale: 0.1 }, 400, 200)).toEqual({ x: 36, y: 16, width: 4, height: 4 })
    expect(stageToSource({ x: 150, y: 80, width: 50, height: 20 }, view)).toEqual({ x: 100, y: 60, width: 100, height: 40 })
  })

  it('insets a fresh crop by max(32, 8 % of the shorter side) when it fits', () => {
    expect(insetCrop(1000, 500)).toEqual({ x: 40, y: 40, width: 920, height: 420 })
    expect(insetCrop(200, 100)).toEqual({ x: 32, y: 32, width: 136, height: 36 })
    expect(insetCrop(200, 88)).toBeNull()
  })
})
