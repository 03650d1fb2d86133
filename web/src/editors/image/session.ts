// Opening an image for editing and saving it back, as plain steps over injected file and image
// operations (the page passes the shell's; tests pass fakes).
import { errorText } from '../../shared/feedback'
import { applyDocument, buildDocument, parseSidecar, sidecarBytes, type EditDocument, type EditState, type Size } from './document'
import { asideBackupPath, pathParts, projectFilesOf } from './projectFiles'
import type { EncodedEdit } from './render'

export const IMAGE_UPDATED_EVENT = 'asset-library:image-updated'
export const DEFAULT_TITLE = '图片编辑器'
export const SOURCE_FALLBACK_WARNING = '工程原图缺失，已回退到当前图片继续编辑'

export interface FileRef {
  stored: string
  local: string
}

export interface EditorRecord {
  assetId: number | null
  name: string
  asset: FileRef
  thumbnail: FileRef
  sidecar: FileRef
  backup: FileRef
  source: FileRef
}

export interface LoadedImage {
  image: CanvasImageSource
  url: string
  width: number
  height: number
}

export interface FileOps {
  readFile(path: string): Promise<Uint8Array>
  writeFile(path: string, data: Uint8Array, options?: { createNew?: boolean }): Promise<void>
  rename(from: string, to: string): Promise<void>
}

export interface OpenDeps {
  files: Pick<FileOps, 'readFile'>
  toStored(path: string): Promise<string>
  toLocal(path: string): Promise<string>
  /** Reads and decodes an image; rejects with "图片文件读取失败" or "图片解析失败". */
  loadImage(storedPath: string): Promise<LoadedImage>
  warn(text: string): void
}

export interface OpenedEditor {
  record: EditorRecord
  image: LoadedImage
  projectRestored: boolean
  state: EditState
}

function queryText(value: unknown): string {
  const v = Array.isArray(value) ? value[0] : value
  return typeof v === 'string' ? v : ''
}

export function assetIdOf(value: unknown): number | null {
  const n = Number(queryText(value))
  return Number.isFinite(n) && n !== 0 && queryText(value) !== '' ? n : null
}

export async function openEditor(query: Record<string, unknown>, deps: OpenDeps): Promise<OpenedEditor> {
  const assetPath = queryText(query.assetPath)
  if (!assetPath) throw new Error('缺少 assetPath 参数')
  const previewPath = queryText(query.previewPath)
  const assetStored = await deps.toStored(assetPath)
  const thumbnailStored = previewPath ? await deps.toStored(previewPath) : ''
  const project = projectFilesOf(assetStored)
  const ref = async (stored: string): Promise<FileRef> => ({ stored, local: stored ? await deps.toLocal(stored) : '' })
  const record: EditorRecord = {
    assetId: assetIdOf(query.assetId),
    name: queryText(query.assetName) || DEFAULT_TITLE,
    asset: await ref(assetStored),
    thumbnail: await ref(thumbnailStored),
    sidecar: await ref(project.sidecar),
    backup: await ref(project.backup),
    source: { stored: '', local: '' },
  }
  record.source = { ...record.asset }

  let document: Record<string, unknown> | null = null
  try {
    document = parseSidecar(await deps.files.readFile(record.sidecar.local))
  } catch {
    document = null
  }
  const projectRestored = document !== null

  if (document) {
    const named = typeof document.sourcePath === 'string' && document.sourcePath ? document.sourcePath : project.backup
    try {
      record.source = await ref(await deps.toStored(named))
    } catch {
      record.source = { ...record.asset }
    }
  }

  let image: LoadedImage
  try {
    image = await deps.loadImage(record.source.stored)
  } catch (error) {
    if (record.source.stored === record.asset.stored) throw error
    deps.warn(SOURCE_FALLBACK_WARNING)
    record.source = { ...record.asset }
    image = await deps.loadImage(record.asset.stored)
  }
  return { record, image, projectRestored, state: applyDocument(document, image.width, image.height) }
}

export interface SaveSession {
  record: EditorRecord
  projectRestored: boolean
  sourceSize: Size
  state: EditState
}

export interface SaveDeps {
  files: FileOps
  /** Renders, scales and encodes the current edit in the asset's format. */
  encode(format: string, withThumbnail: boolean): Promise<EncodedEdit>
  emit(event: string, payload: unknown): Promise<void>
  now(): Date
}

function isFileExists(error: unknown): boolean {
  return errorText(error).startsWith('file exists: ')
}

const MAX_ASIDE_NAMES = 1000

/** Moves a file that sits at the backup path aside under a dated name that is free. */
async function moveAside(files: FileOps, backupLocal: string, now: Date): Promise<void> {
  for (let attempt = 0; attempt < MAX_ASIDE_NAMES; attempt++) {
    try {
      await files.rename(backupLocal, asideBackupPath(backupLocal, now, attempt))
      return
    } catch (error) {
      if (!isFileExists(error)) throw error
    }
  }
  throw new Error(`no free name beside ${backupLocal}`)
}

/** Writes the backup only where nothing is; an older file there is kept under another name. */
async function writeBackup(files: FileOps, backupLocal: string, bytes: Uint8Array, now: Date): Promise<void> {
  try {
    await files.writeFile(backupLocal, bytes, { createNew: true })
  } catch (error) {
    if (!isFileExists(error)) throw error
    await moveAside(files, backupLocal, now)
    await files.writeFile(backupLocal, bytes, { createNew: true })
  }
}

async function readable(files: FileOps, path: string): Promise<boolean> {
  try {
    await files.readFile(path)
    return true
  } catch {
    return false
  }
}

/** Secures the original: afterwards the backup holds the image this edit started from. */
async function secureOriginal(session: SaveSession, deps: SaveDeps): Promise<void> {
  const { record } = session
  const { files } = deps
  if (!session.projectRestored) {
    await writeBackup(files, record.backup.local, await files.readFile(record.asset.local), deps.now())
    session.projectRestored = true
  } else if (!(await readable(files, record.backup.local))) {
    let bytes: Uint8Array
    try {
      bytes = await files.readFile(record.source.local)
    } catch {
      bytes = await files.readFile(record.asset.local)
    }
    await writeBackup(files, record.backup.local, bytes, deps.now())
  }
  record.source = { ...record.backup }
}

export function formatOf(storedAssetPath: string): string {
  return pathParts(storedAssetPath).extension.slice(1) || 'png'
}

export function documentOf(session: SaveSession): EditDocument {
  const { record } = session
  return buildDocument({
    ...session.state,
    assetPath: record.asset.stored,
    previewPath: record.thumbnail.stored,
    assetName: record.name,
    sourcePath: record.source.stored,
    sourceSize: session.sourceSize,
  })
}

/**
 * Saves in the order that never loses the original: backup, image, thumbnail, then the sidecar,
 * each a whole-file write. A failure stops at its step; the steps before it stay done.
 */
export async function saveEdit(session: SaveSession, deps: SaveDeps): Promise<EditDocument> {
  await secureOriginal(session, deps)
  const { record } = session
  const document = documentOf(session)
  const encoded = await deps.encode(formatOf(record.asset.stored), Boolean(record.thumbnail.local))
  await deps.files.writeFile(record.asset.local, encoded.image)
  if (record.thumbnail.local && encoded.thumbnail) await deps.files.writeFile(record.thumbnail.local, encoded.thumbnail)
  await deps.files.writeFile(record.sidecar.local, sidecarBytes(document))
  await deps.emit(IMAGE_UPDATED_EVENT, {
    assetId: record.assetId,
    assetPath: record.asset.stored,
    previewPath: record.thumbnail.stored || null,
    savedAt: deps.now().getTime(),
  })
  return document
}

/** Whether the page shows unsaved changes. */
export function isDirty(opts: {
  hasImage: boolean
  projectRestored: boolean
  record: EditorRecord
  documentJson: string
  savedSnapshot: string
}): boolean {
  const { record } = opts
  const sourceIsBackup =
    opts.projectRestored && Boolean(record.backup.stored) && Boolean(record.source.stored) && record.backup.stored === record.source.stored
  return opts.hasImage && !(sourceIsBackup && opts.documentJson === opts.savedSnapshot)
}
