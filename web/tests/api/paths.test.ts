import { existsSync, readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  clearPathCaches,
  getImageBlobUrl,
  getVideoBlobUrl,
  resolveLocalFilePath,
  resolveProjectPath,
  toAssetUrl,
  toFileUrl,
  toStoredMediaPath,
} from '../../src/api/paths'
import { isWindowsAbsolutePath, resolveStoredPathPosix } from '../../src/api/pathRules'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

const WIN_DATA = 'C:\\Users\\op\\AppData\\Roaming\\com.vlmr.pvq'
const POSIX_DATA = '/home/op/.local/share/com.vlmr.pvq'

let bridge: FakeBridge

function useBridge(dataDir: string, projectDir: string) {
  bridge = createFakeBridge({ dataDir })
  bridge.on('get_project_directory', projectDir)
  bridge.install()
}

beforeEach(() => {
  clearPathCaches()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  bridge?.uninstall()
  vi.restoreAllMocks()
})

describe('toStoredMediaPath', () => {
  it.each([
    ['', ''],
    [`${WIN_DATA}\\sitepack\\.assets\\a.png`, '/sitepack/.assets/a.png'],
    ['D:\\data\\sitepack\\exhibit_ab\\m.glb', '/sitepack/exhibit_ab/m.glb'],
    ['D:/data\\sitepack/exhibit_ab\\m.glb', '/sitepack/exhibit_ab/m.glb'],
    ['sitepack/x/y.mp4', '/sitepack/x/y.mp4'],
    ['/sitepack/x/y.mp4', '/sitepack/x/y.mp4'],
    ['D:\\media\\clip.mp4', 'D:\\media\\clip.mp4'],
    ['\\share\\sitepack\\a\\b.png', '/sitepack/a/b.png'],
    [`${POSIX_DATA}/sitepack/exhibit_ab/m.glb`, '/sitepack/exhibit_ab/m.glb'],
    ['/home/op/show/a.png', '/home/op/show/a.png'],
    ['media/a.png', 'media/a.png'],
    ['https://x.org/sitepack/a.png', 'https://x.org/sitepack/a.png'],
    ['HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg', 'HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg'],
  ])('%s -> %s', async (input, expected) => {
    expect(await toStoredMediaPath(input)).toBe(expected)
  })
})

describe('isWindowsAbsolutePath', () => {
  it.each([
    ['C:\\a', true],
    ['c:/a', true],
    ['\\\\nas\\share', true],
    ['//nas/share', true],
    ['C:a', false],
    ['/home/a', false],
    ['\\a', false],
    ['a/b', false],
  ])('%s -> %s', (input, expected) => {
    expect(isWindowsAbsolutePath(input)).toBe(expected)
  })
})

describe('path functions with Windows directories', () => {
  beforeEach(() => useBridge(WIN_DATA, 'D:\\show\\'))

  it.each([
    ['/sitepack/x/y.png', `${WIN_DATA}\\sitepack\\x\\y.png`],
    ['sitepack/x/y.png', `${WIN_DATA}\\sitepack\\x\\y.png`],
    ['D:/media/a.jpg', 'D:\\media\\a.jpg'],
    ['\\\\nas\\share\\a.jpg', '//nas/share/a.jpg'],
    ['media/a.jpg', 'D:\\show\\media\\a.jpg'],
    ['/media/a.jpg', 'D:\\show\\media\\a.jpg'],
    ['https://x.org/a.png', 'https://x.org/a.png'],
    ['blob:abc', 'blob:abc'],
    ['', ''],
  ])('resolveLocalFilePath %s -> %s', async (input, expected) => {
    expect(await resolveLocalFilePath(input)).toBe(expected)
  })

  it.each([
    ['/media/a.jpg', 'D:/show/media/a.jpg'],
    ['media\\a.jpg', 'D:/show/media/a.jpg'],
    ['E:\\x\\a.jpg', 'E:/x/a.jpg'],
    ['', ''],
  ])('resolveProjectPath %s -> %s', async (input, expected) => {
    expect(await resolveProjectPath(input)).toBe(expected)
  })

  it('turns a stored path into a local-file URL of the data directory', async () => {
    expect(await toAssetUrl('/sitepack/x/y.png')).toBe(bridge.shim.convertFileSrc(`${WIN_DATA}/sitepack/x/y.png`))
    expect(await toAssetUrl('D:\\m\\a.png')).toBe(bridge.shim.convertFileSrc('D:\\m\\a.png'))
  })
})

describe('POSIX stored-path rule', () => {
  const data = POSIX_DATA
  const project = '/home/op/show'
  it.each([
    ['/sitepack/a/b.png', data, project, `${data}/sitepack/a/b.png`],
    ['/show/a/b.png', data, project, '/home/op/show/a/b.png'],
    ['/show', data, project, '/home/op/show'],
    ['/home/op/show/a.png', data, project, '/home/op/show/a.png'],
    [`${data}/sitepack/a.png`, data, project, `${data}/sitepack/a.png`],
    ['/tmp/a.png', data, project, '/tmp/a.png'],
    ['/mnt/usb/sitepack/a.png', data, project, '/mnt/usb/sitepack/a.png'],
    ['/exhibit_ab/m.glb', data, project, '/home/op/show/exhibit_ab/m.glb'],
    ['/homework/a.png', data, project, '/home/op/show/homework/a.png'],
    ['exhibit_ab/m.glb', data, project, '/home/op/show/exhibit_ab/m.glb'],
    ['exhibit_ab/m.glb', data, `${data}/sitepack`, `${data}/sitepack/exhibit_ab/m.glb`],
    ['clips/a:1.mp4', data, project, 'clips/a:1.mp4'],
    ['//nas/share/a.mp4', data, project, '//nas/share/a.mp4'],
    ['C:\\x\\a.mp4', data, project, 'C:/x/a.mp4'],
    ['/a.png', data, '/home/op/show/', '/home/op/show/a.png'],
    ['/show\\a.png', data, project, '/home/op/show/a.png'],
    ['/show', data, '/home/op/show/', '/home/op/show/'],
    ['sub\\a.png', data, project, '/home/op/show/sub/a.png'],
  ])('%s (data %s, project %s) -> %s', (input, dataDir, projectDir, expected) => {
    expect(resolveStoredPathPosix(input, dataDir, projectDir)).toBe(expected)
  })
})

describe('path functions with POSIX directories', () => {
  beforeEach(() => useBridge(POSIX_DATA, '/home/op/show'))

  it.each([
    ['/sitepack/x/y.png', `${POSIX_DATA}/sitepack/x/y.png`],
    ['sitepack/x/y.png', `${POSIX_DATA}/sitepack/x/y.png`],
    ['/home/op/show/a.png', '/home/op/show/a.png'],
    ['/show/a.png', '/home/op/show/a.png'],
    ['/var/media/a.png', '/var/media/a.png'],
    ['/mnt/usb/sitepack/a.png', '/mnt/usb/sitepack/a.png'],
    ['/exhibit_ab/m.glb', '/home/op/show/exhibit_ab/m.glb'],
    ['exhibit_ab/m.glb', '/home/op/show/exhibit_ab/m.glb'],
  ])('resolveLocalFilePath %s -> %s', async (input, expected) => {
    expect(await resolveLocalFilePath(input)).toBe(expected)
    expect(await toAssetUrl(input)).toBe(bridge.shim.convertFileSrc(expected))
  })

  it('a data directory with a trailing slash gives no doubled separator', async () => {
    bridge.uninstall()
    useBridge(`${POSIX_DATA}/`, '/home/op/show')
    clearPathCaches()
    expect(await resolveLocalFilePath('/sitepack/a.png')).toBe(`${POSIX_DATA}/sitepack/a.png`)
  })
})

// The table the core's tests read as well, so both sides resolve stored texts alike.
const sharedTable = resolve(__dirname, '../../../tests/data/stored_paths.json')

type SharedCase = { input: string; dataDir: string; projectDir: string; expected: string | null }

/** Reads a row whatever spelling the table uses for its four columns; null when it cannot. */
function readSharedRow(row: unknown): SharedCase | null {
  if (Array.isArray(row) && row.length >= 4) {
    const [input, dataDir, projectDir, expected] = row
    return { input, dataDir, projectDir, expected }
  }
  if (typeof row !== 'object' || row === null) return null
  const r = row as Record<string, unknown>
  const pick = (...keys: string[]) => keys.map((k) => r[k]).find((v) => v !== undefined)
  const input = pick('input', 'stored', 'path')
  const dataDir = pick('data_dir', 'dataDir', 'data_directory', 'data')
  const projectDir = pick('project_dir', 'projectDir', 'project_directory', 'project')
  const expected = pick('expected', 'result', 'resolved')
  if (typeof input !== 'string' || typeof dataDir !== 'string' || typeof projectDir !== 'string') return null
  if (expected !== null && typeof expected !== 'string') return null
  return { input, dataDir, projectDir, expected: expected as string | null }
}

function loadSharedTable(): unknown[] {
  if (!existsSync(sharedTable)) return []
  const doc = JSON.parse(readFileSync(sharedTable, 'utf8')) as unknown
  if (Array.isArray(doc)) return doc
  const obj = doc as Record<string, unknown>
  const list = obj.cases ?? obj.resolve ?? obj.rows
  return Array.isArray(list) ? list : []
}

describe.skipIf(!existsSync(sharedTable))('shared stored-path table', () => {
  const rows = loadSharedTable()

  it('can be read row by row', () => {
    expect(rows.length).toBeGreaterThan(0)
    const unreadable = rows.filter((r) => (r as { input?: unknown }).input !== null && readSharedRow(r) === null)
    expect(unreadable.filter((r) => (r as { op?: string }).op !== 'to_stored')).toEqual([])
  })

  // Only the resolution rows: the core's own storing conversion trims and rewrites more than the
  // page's `toStoredMediaPath` does, and the core stores whatever the page sends through it again.
  // Blank inputs name no file; the page's functions return them unchanged before any rule applies.
  const cases = rows
    .filter((r) => (r as { op?: string }).op === undefined || (r as { op?: string }).op === 'resolve')
    .map(readSharedRow)
    .filter((r): r is SharedCase => r !== null && r.expected !== null && r.input.trim() !== '')
  it.each(cases.map((r) => [r.input, r.dataDir, r.projectDir, r.expected]))(
    '%s (data %s, project %s) -> %s',
    (input, dataDir, projectDir, expected) => {
      expect(resolveStoredPathPosix(input as string, dataDir as string, projectDir as string)).toBe(expected)
    },
  )

  // The same rows through the page's own functions. Two forms keep the page's documented rule
  // instead: "sitepack/..." always names the data directory's media folder, and a drive path
  // comes back with backslashes.
  const pageCases = cases.filter((r) => !r.input.startsWith('sitepack/') && !/^[A-Za-z]:/.test(r.input))
  it.each(pageCases.map((r) => [r.input, r.dataDir, r.projectDir, r.expected]))(
    'resolveLocalFilePath and toAssetUrl of %s (data %s, project %s) -> %s',
    async (input, dataDir, projectDir, expected) => {
      useBridge(dataDir as string, projectDir as string)
      expect(await resolveLocalFilePath(input as string)).toBe(expected)
      const url = await toAssetUrl(input as string)
      expect(url).toBe(/^https?:/.test(expected as string) ? expected : bridge.shim.convertFileSrc(expected as string))
    },
  )
})

describe('toFileUrl', () => {
  beforeEach(() => useBridge(POSIX_DATA, '/home/op/show'))

  it.each([
    ['', ''],
    ['http://a/b.png', 'http://a/b.png'],
    ['https://a/b.png', 'https://a/b.png'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['asset://localhost/x', 'asset://localhost/x'],
    ['file:///tmp/a.png', 'file:///tmp/a.png'],
  ])('passes %s through', (input, expected) => {
    expect(toFileUrl(input)).toBe(expected)
  })

  it('warns about a file:// URL', () => {
    toFileUrl('file:///tmp/a.png')
    expect(console.warn).toHaveBeenCalledWith('[toFileUrl] 警告: 路径已经是 file:// 格式:', 'file:///tmp/a.png')
  })

  it('keeps backslashes of a drive path and turns the others into slashes', () => {
    expect(toFileUrl('C:\\a\\b.png')).toBe(bridge.shim.convertFileSrc('C:\\a\\b.png'))
    expect(toFileUrl('\\\\nas\\a.png')).toBe(bridge.shim.convertFileSrc('//nas/a.png'))
    expect(toFileUrl('blob:x')).toBe(bridge.shim.convertFileSrc('blob:x'))
  })

  it('returns the input when the conversion throws', () => {
    bridge.shim.convertFileSrc = () => {
      throw new Error('bad path')
    }
    expect(toFileUrl('/tmp/a.png')).toBe('/tmp/a.png')
    expect(console.error).toHaveBeenCalledWith('[toFileUrl] 转换失败:', expect.any(Error))
  })

  it('returns the input outside the shell', () => {
    bridge.uninstall()
    expect(toFileUrl('/tmp/a.png')).toBe('/tmp/a.png')
  })
})

describe('caches', () => {
  beforeEach(() => useBridge(POSIX_DATA, '/home/op/show'))

  it('shares one piece of work between concurrent calls of the same input', async () => {
    const convert = vi.spyOn(bridge.shim, 'convertFileSrc')
    const [a, b] = await Promise.all([toAssetUrl('x/a.png'), toAssetUrl('x/a.png')])
    expect(a).toBe(b)
    expect(convert).toHaveBeenCalledTimes(1)
    expect(await toAssetUrl('x/a.png')).toBe(a)
    expect(bridge.callsOf('get_project_directory')).toHaveLength(1)
  })

  it('a listed path inside the data folder needs no project directory', async () => {
    useBridge(POSIX_DATA, '/home/op/show')
    bridge.fail('get_project_directory', 'Command get_project_directory not found')
    const file = `${POSIX_DATA}/sitepack/e/a.glb`
    expect(await toAssetUrl(file)).toBe(bridge.shim.convertFileSrc(file))
    expect(bridge.callsOf('get_project_directory')).toHaveLength(0)
  })

  it('passes a finished URL through and caches it', async () => {
    const convert = vi.spyOn(bridge.shim, 'convertFileSrc')
    expect(await toAssetUrl('https://x.org/a.png')).toBe('https://x.org/a.png')
    expect(convert).not.toHaveBeenCalled()
  })

  it('drops a failed entry and a failed project directory so the next call tries again', async () => {
    bridge.fail('get_project_directory', 'database is locked')
    await expect(toAssetUrl('x/a.png')).rejects.toBe('database is locked')
    await expect(resolveProjectPath('x/a.png')).rejects.toBe('database is locked')
    bridge.on('get_project_directory', '/home/op/show')
    expect(await toAssetUrl('x/a.png')).toBe(bridge.shim.convertFileSrc('/home/op/show/x/a.png'))
    expect(bridge.callsOf('get_project_directory')).toHaveLength(3)
    await resolveProjectPath('y.png')
    expect(bridge.callsOf('get_project_directory')).toHaveLength(3)
  })

  it('rejects when the data directory cannot be resolved, then retries', async () => {
    let fail = true
    bridge.on('__appDataDir', () => {
      if (fail) throw 'unknown path'
      return POSIX_DATA
    })
    await expect(toAssetUrl('/sitepack/a.png')).rejects.toBe('unknown path')
    fail = false
    expect(await toAssetUrl('/sitepack/a.png')).toBe(bridge.shim.convertFileSrc(`${POSIX_DATA}/sitepack/a.png`))
  })

  it('rejects outside the shell', async () => {
    bridge.uninstall()
    await expect(toAssetUrl('/sitepack/b.png')).rejects.toBeTruthy()
  })
})

describe('blob URL functions', () => {
  beforeEach(() => useBridge(WIN_DATA, 'D:\\show'))

  it.each([
    ['/sitepack/p/photo.WEBP', getImageBlobUrl, 'image/webp'],
    ['/sitepack/p/photo.jpeg', getImageBlobUrl, 'image/jpeg'],
    ['/sitepack/p/photo.gif', getImageBlobUrl, 'image/gif'],
    ['/sitepack/p/photo', getImageBlobUrl, 'image/jpeg'],
    ['/sitepack/p/photo.tiff', getImageBlobUrl, 'image/jpeg'],
    ['/sitepack/p/clip.MOV', getVideoBlobUrl, 'video/quicktime'],
    ['/sitepack/p/clip.m4v', getVideoBlobUrl, 'video/mp4'],
    ['/sitepack/p/clip.webm', getVideoBlobUrl, 'video/webm'],
    ['/sitepack/p/clip.avi', getVideoBlobUrl, 'video/mp4'],
  ])('%s makes a blob of the file bytes', async (input, fn, type) => {
    const local = `${WIN_DATA}${input.replace(/\//g, '\\')}`
    bridge.files.set(local, new Uint8Array([1, 2, 3]))
    const created: Blob[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      created.push(b as Blob)
      return `blob:fake/${created.length}`
    })
    expect(await fn(input)).toBe('blob:fake/1')
    expect(await fn(input)).toBe('blob:fake/2')
    expect(created[0].type).toBe(type)
    expect(new Uint8Array(await created[0].arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]))
  })

  it('falls back to the input for an image and to the empty text for a video', async () => {
    expect(await getImageBlobUrl('/sitepack/p/photo.WEBP')).toBe('/sitepack/p/photo.WEBP')
    expect(await getVideoBlobUrl('/sitepack/p/clip.mp4')).toBe('')
    expect(console.error).toHaveBeenCalledWith('[getImageBlobUrl] 失败:', expect.anything())
  })

  it('passes URLs through without reading', async () => {
    for (const url of ['blob:x', 'data:a', 'http://a/b.mp4', 'https://a/b.mp4', '']) {
      expect(await getVideoBlobUrl(url)).toBe(url)
      expect(await getImageBlobUrl(url)).toBe(url)
    }
  })
})
