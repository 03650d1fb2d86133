import { beforeEach, describe, expect, it } from 'vitest'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'
import { zeroAdjustments, type EditState } from '../../src/editors/image/document'
import {
  IMAGE_UPDATED_EVENT,
  SOURCE_FALLBACK_WARNING,
  documentOf,
  isDirty,
  openEditor,
  saveEdit,
  type OpenDeps,
  type SaveDeps,
  type SaveSession,
} from '../../src/editors/image/session'

const DATA = '/home/op/.local/share/com.vlmr.pvq'
const ASSET = '/sitepack/.assets/photo.png'
const BACKUP = `${DATA}/sitepack/.assets/photo.pvqimg-source.png`
const SIDECAR = `${DATA}/sitepack/.assets/photo.pvqimg.json`
const ASSET_LOCAL = `${DATA}${ASSET}`
const THUMB = '/sitepack/.assets/thumb_1.jpg'
const bytes = (text: string) => new TextEncoder().encode(text)
const text = (b: Uint8Array | undefined) => (b ? new TextDecoder().decode(b) : undefined)

let bridge: FakeBridge
let warnings: string[]
let decodable: Set<string>
let now: Date

function openDeps(): OpenDeps {
  return {
    files: bridge.shim.fs,
    toStored: async (p) => p,
    toLocal: async (p) => (p.startsWith('/sitepack/') ? DATA + p : p),
    loadImage: async (stored) => {
      const local = stored.startsWith('/sitepack/') ? DATA + stored : stored
      if (!bridge.files.has(local)) throw new Error('图片文件读取失败')
      if (!decodable.has(text(bridge.files.get(local))!)) throw new Error('图片解析失败')
      return { image: {} as CanvasImageSource, url: 'blob:x', width: 400, height: 300 }
    },
    warn: (t) => warnings.push(t),
  }
}

function saveDeps(): SaveDeps {
  return {
    files: bridge.shim.fs,
    encode: async (format, withThumbnail) => ({ image: bytes(`edited.${format}`), thumbnail: withThumbnail ? bytes('thumb') : null }),
    emit: (event, payload) => bridge.shim.emit(event, payload),
    now: () => now,
  }
}

async function open(query: Record<string, unknown> = { assetId: '7', assetPath: ASSET, assetName: '照片', previewPath: THUMB }) {
  const opened = await openEditor(query, openDeps())
  const session: SaveSession = {
    record: opened.record,
    projectRestored: opened.projectRestored,
    sourceSize: { width: opened.image.width, height: opened.image.height },
    state: opened.state,
  }
  return { opened, session }
}

function edit(state: EditState): EditState {
  return { ...state, crop: { x: 10, y: 20, width: 100, height: 50 }, exportScale: 50, adjustments: { ...zeroAdjustments(), brightness: 0.2 } }
}

beforeEach(() => {
  bridge = createFakeBridge()
  warnings = []
  decodable = new Set(['original', 'edited.png', 'other original'])
  now = new Date(2026, 11, 17, 11, 30, 0)
  bridge.files.set(ASSET_LOCAL, bytes('original'))
})

describe('opening', () => {
  it('needs an asset path; a new project starts from the asset with defaults', async () => {
    await expect(openEditor({}, openDeps())).rejects.toThrow('缺少 assetPath 参数')
    const { opened } = await open({ assetPath: ASSET, assetId: '0' })
    expect(opened.record.assetId).toBeNull()
    expect(opened.record.name).toBe('图片编辑器')
    expect(opened.projectRestored).toBe(false)
    expect(opened.record.source.stored).toBe(ASSET)
    expect(opened.record.thumbnail).toEqual({ stored: '', local: '' })
    expect(opened.state.crop).toEqual({ x: 0, y: 0, width: 400, height: 300 })
  })

  it.each([['not json'], ['{"crop": "wide", "exportScale": "x"}'], ['null']])('a damaged sidecar %s', async (sidecar) => {
    bridge.files.set(SIDECAR, bytes(sidecar))
    const { opened } = await open()
    expect(opened.state.exportScale).toBe(100)
    expect(opened.state.crop.width).toBe(400)
  })

  it('an asset that is no image fails the open', async () => {
    bridge.files.set(ASSET_LOCAL, bytes('garbage'))
    await expect(open()).rejects.toThrow('图片解析失败')
  })
})

describe('saving', () => {
  it('the first save writes the backup with the original bytes, the image, the thumbnail, then the sidecar', async () => {
    const order: string[] = []
    const write = bridge.shim.fs.writeFile
    bridge.shim.fs.writeFile = async (p, d, o) => {
      order.push(p)
      return write(p, d, o)
    }
    const { session } = await open()
    session.state = edit(session.state)
    const doc = await saveEdit(session, saveDeps())
    expect(order).toEqual([BACKUP, ASSET_LOCAL, `${DATA}${THUMB}`, SIDECAR])
    expect(text(bridge.files.get(BACKUP))).toBe('original')
    expect(text(bridge.files.get(ASSET_LOCAL))).toBe('edited.png')
    expect(text(bridge.files.get(`${DATA}${THUMB}`))).toBe('thumb')
    const sidecar = JSON.parse(text(bridge.files.get(SIDECAR))!)
    expect(sidecar.sourcePath).toBe('/sitepack/.assets/photo.pvqimg-source.png')
    expect(sidecar.crop).toEqual({ x: 10, y: 20, width: 100, height: 50 })
    expect(doc.exportScale).toBe(50)
    expect(session.projectRestored).toBe(true)
    expect(bridge.emitted).toEqual([
      { event: IMAGE_UPDATED_EVENT, payload: { assetId: 7, assetPath: ASSET, previewPath: THUMB, savedAt: now.getTime() } },
    ])
  })

  it('reopening restores the project from the backup; a second save keeps the backup', async () => {
    const first = await open()
    first.session.state = edit(first.session.state)
    await saveEdit(first.session, saveDeps())

    const { opened, session } = await open()
    expect(opened.projectRestored).toBe(true)
    expect(opened.record.source.stored).toBe('/sitepack/.assets/photo.pvqimg-source.png')
    expect(opened.state.crop).toEqual({ x: 10, y: 20, width: 100, height: 50 })
    expect(opened.state.exportScale).toBe(50)
    const snapshot = JSON.stringify(documentOf(session))
    expect(isDirty({ hasImage: true, projectRestored: true, record: session.record, documentJson: snapshot, savedSnapshot: snapshot })).toBe(false)

    await saveEdit(session, saveDeps())
    expect(text(bridge.files.get(BACKUP))).toBe('original')
    expect([...bridge.files.keys()].filter((p) => p.includes('pvqimg-source'))).toEqual([BACKUP])
  })

  it('a lost sidecar beside a backup: the old backup is renamed aside, never overwritten', async () => {
    bridge.files.set(BACKUP, bytes('older original'))
    bridge.files.set(`${DATA}/sitepack/.assets/photo.pvqimg-source.20261217-113000.png`, bytes('taken'))
    const { session } = await open()
    await saveEdit(session, saveDeps())
    expect(text(bridge.files.get(`${DATA}/sitepack/.assets/photo.pvqimg-source.20261217-113000-1.png`))).toBe('older original')
    expect(text(bridge.files.get(`${DATA}/sitepack/.assets/photo.pvqimg-source.20261217-113000.png`))).toBe('taken')
    expect(text(bridge.files.get(BACKUP))).toBe('original')
  })

  it('a missing backup behind a sidecar warns, edits the current image and makes a new backup', async () => {
    bridge.files.set(SIDECAR, bytes(JSON.stringify({ sourcePath: '/sitepack/.assets/photo.pvqimg-source.png', exportScale: 75 })))
    const { opened, session } = await open()
    expect(warnings).toEqual([SOURCE_FALLBACK_WARNING])
    expect(opened.projectRestored).toBe(true)
    expect(opened.record.source.stored).toBe(ASSET)
    expect(isDirty({ hasImage: true, projectRestored: true, record: session.record, documentJson: 'a', savedSnapshot: 'a' })).toBe(true)
    await saveEdit(session, saveDeps())
    expect(text(bridge.files.get(BACKUP))).toBe('original')
    expect(session.record.source.stored).toBe('/sitepack/.assets/photo.pvqimg-source.png')
  })

  it.each([
    ['backup', BACKUP, { backup: undefined, asset: 'original', sidecar: undefined }],
    ['image', ASSET_LOCAL, { backup: 'original', asset: 'original', sidecar: undefined }],
    ['thumbnail', `${DATA}${THUMB}`, { backup: 'original', asset: 'edited.png', sidecar: undefined }],
    ['sidecar', SIDECAR, { backup: 'original', asset: 'edited.png', sidecar: undefined }],
  ])('a failure writing the %s stops there', async (_step, path, expected) => {
    bridge.writeFailures.set(path, 'forbidden path: ' + path)
    const { session } = await open()
    await expect(saveEdit(session, saveDeps())).rejects.toBe('forbidden path: ' + path)
    expect(text(bridge.files.get(BACKUP))).toBe(expected.backup)
    expect(text(bridge.files.get(ASSET_LOCAL))).toBe(expected.asset)
    expect(text(bridge.files.get(SIDECAR))).toBe(expected.sidecar)
    expect(bridge.emitted).toEqual([])
  })

  it('without a thumbnail path writes none and emits previewPath null', async () => {
    const { session } = await open({ assetPath: ASSET })
    await saveEdit(session, saveDeps())
    expect(bridge.emitted[0].payload).toMatchObject({ assetId: null, previewPath: null })
    expect([...bridge.files.keys()].some((p) => p.includes('thumb'))).toBe(false)
  })
})

describe('dirty', () => {
  it.each([
    [false, true, 'a', 'a', false],
    [true, false, 'a', 'a', true],
    [true, true, 'a', 'a', false],
    [true, true, 'a', 'b', true],
  ])('image %s, restored %s: dirty %s', (hasImage, projectRestored, documentJson, savedSnapshot, dirty) => {
    const backup = { stored: '/b', local: '/l/b' }
    const record = { assetId: 1, name: 'n', asset: backup, thumbnail: backup, sidecar: backup, backup, source: backup }
    expect(isDirty({ hasImage, projectRestored, record, documentJson, savedSnapshot })).toBe(dirty)
  })
})
