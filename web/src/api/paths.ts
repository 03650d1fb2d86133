// Path functions: stored media paths -> local file paths and URLs the web view can load.
// Windows forms (drive letters, backslashes) keep the program's original behaviour; when the
// project directory is a POSIX path, stored texts follow the core's POSIX resolution rule.
import { appDataDir, convertFileSrc, readFile } from '../bridge'
import { getProjectDirectory } from './commands'
import {
  URL_PREFIXES_PASSING_FILE_URL,
  URL_PREFIXES_PASSING_LOCAL_PATH,
  hasDrivePrefix,
  isInsideDir,
  isPosixAbsolutePath,
  isWindowsAbsolutePath,
  joinDir,
  resolveStoredPathPosix,
  startsWithAny,
  storedMediaPathOf,
  toBackslashes,
  toForwardSlashes,
} from './pathRules'

export { isInShell } from '../bridge'
export { isWindowsAbsolutePath } from './pathRules'

// Page-wide caches: filled on first use, a failed lookup is not kept.
const dirCache = new Map<'data' | 'project', Promise<string>>()
const assetUrlCache = new Map<string, Promise<string>>()

/** Empties the page-wide caches (a reload does the same). */
export function clearPathCaches(): void {
  dirCache.clear()
  assetUrlCache.clear()
}

/** One lookup per key shared by every caller; a rejected lookup is dropped so the next call retries. */
function cached<K>(cache: Map<K, Promise<string>>, key: K, get: () => Promise<string>): Promise<string> {
  const hit = cache.get(key)
  if (hit) return hit
  const pending = get()
  cache.set(key, pending)
  pending.catch(() => {
    if (cache.get(key) === pending) cache.delete(key)
  })
  return pending
}

/** The application data directory, cached once resolved. */
export function getAppDataDir(): Promise<string> {
  return cached(dirCache, 'data', appDataDir)
}

/** The project directory as `get_project_directory` answers it, cached once answered. */
export function getCachedProjectDirectory(): Promise<string> {
  return cached(dirCache, 'project', getProjectDirectory)
}

/** Any path -> stored media path where one can be made, else the input. */
export async function toStoredMediaPath(path: string): Promise<string> {
  return storedMediaPathOf(path)
}

/** Relative path -> absolute path in the project directory. */
export async function resolveProjectPath(path: string): Promise<string> {
  if (!path) return path
  if (isWindowsAbsolutePath(path)) return toForwardSlashes(path)
  const projectDir = toForwardSlashes(await getCachedProjectDirectory())
  if (isPosixAbsolutePath(projectDir)) {
    return resolveStoredPathPosix(path, await getAppDataDir(), projectDir)
  }
  const base = projectDir.endsWith('/') ? projectDir : `${projectDir}/`
  return base + toForwardSlashes(path.startsWith('/') ? path.slice(1) : path)
}

function sitepackLocalPath(dataDir: string, path: string): string {
  return joinDir(dataDir, path.startsWith('/') ? path : `/${path}`)
}

async function resolveLocalPathTagged(path: string, tag: string): Promise<string> {
  if (!path || startsWithAny(path, URL_PREFIXES_PASSING_LOCAL_PATH)) return path
  let result: string
  if (isWindowsAbsolutePath(path)) {
    result = toForwardSlashes(path)
    console.log(`[${tag}] 绝对路径直读:`, path, result)
  } else if (path.startsWith('/sitepack/') || path.startsWith('sitepack/')) {
    result = toForwardSlashes(sitepackLocalPath(await getAppDataDir(), path))
    console.log(`[${tag}] sitepack路径:`, path, result)
  } else {
    const normalized = storedMediaPathOf(path)
    console.log(`[${tag}] 规范化路径:`, path, normalized)
    const projectDir = toForwardSlashes(await getCachedProjectDirectory())
    // On POSIX the original text goes through the core's rule: cutting an absolute path at a
    // foreign `sitepack` folder would point it at the program's own media folder.
    result = await resolveProjectPath(isPosixAbsolutePath(projectDir) ? path : normalized)
  }
  return hasDrivePrefix(result) ? toBackslashes(result) : result
}

/** Stored, relative or absolute path -> absolute local file path. */
export function resolveLocalFilePath(path: string): Promise<string> {
  return resolveLocalPathTagged(path, 'resolveLocalFilePath')
}

/** Absolute local path -> URL of the local-file protocol. Never throws. */
export function toFileUrl(path: string): string {
  if (!path) return path
  if (startsWithAny(path, URL_PREFIXES_PASSING_FILE_URL)) {
    console.log('[toFileUrl] 已转换，直接返回:', path)
    return path
  }
  if (path.startsWith('file://')) {
    console.warn('[toFileUrl] 警告: 路径已经是 file:// 格式:', path)
    return path
  }
  try {
    const local = hasDrivePrefix(path) ? path : toForwardSlashes(path)
    console.log('[toFileUrl]', local)
    const url = convertFileSrc(local)
    console.log('[toFileUrl] 结果:', url)
    return url
  } catch (error) {
    console.error('[toFileUrl] 转换失败:', error)
    return path
  }
}

async function assetUrlWork(path: string): Promise<string> {
  if (startsWithAny(path, URL_PREFIXES_PASSING_FILE_URL)) return path
  const dataDir = await getAppDataDir()
  let local: string
  if (path.startsWith('/sitepack/') || path.startsWith('sitepack/')) {
    local = sitepackLocalPath(dataDir, path)
    console.log('[toAssetUrl] sitepack路径:', path, local)
  } else if (hasDrivePrefix(path) || path.startsWith('\\') || (isPosixAbsolutePath(path) && isInsideDir(path, dataDir))) {
    // A listed path inside the data folder is already the file: the project directory can't change it.
    local = path
    console.log('[toAssetUrl] 绝对路径:', path)
  } else {
    local = await resolveProjectPath(path)
    console.log('[toAssetUrl] 相对路径解析:', path, local)
  }
  const url = toFileUrl(local)
  console.log('[toAssetUrl] 结果:', url)
  return url
}

/** Stored, relative or absolute path -> URL the web view can load; cached per input. */
export function toAssetUrl(path: string): Promise<string> {
  if (!path) return Promise.resolve(path)
  const key = String(path)
  return cached(assetUrlCache, key, () => assetUrlWork(key))
}

const IMAGE_TYPES: Record<string, string> = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp' }
const VIDEO_TYPES: Record<string, string> = { mp4: 'video/mp4', webm: 'video/webm', mov: 'video/quicktime', m4v: 'video/mp4' }

export function mimeTypeOf(path: string, table: Record<string, string>, fallback: string): string {
  const dot = path.lastIndexOf('.')
  if (dot < 0) return fallback
  return table[path.slice(dot + 1).toLowerCase()] ?? fallback
}

async function blobUrlOf(path: string, tag: string, table: Record<string, string>, fallbackType: string, onFailure: string): Promise<string> {
  if (!path || startsWithAny(path, URL_PREFIXES_PASSING_LOCAL_PATH)) return path
  try {
    const local = await resolveLocalPathTagged(path, tag)
    console.log(`[${tag}] 完整路径:`, local)
    const bytes = await readFile(local)
    const blob = new Blob([bytes as BlobPart], { type: mimeTypeOf(path, table, fallbackType) })
    const url = URL.createObjectURL(blob)
    console.log(`[${tag}] 创建 Blob URL:`, `${url.slice(0, 50)}...`)
    return url
  } catch (error) {
    console.error(`[${tag}] 失败:`, error)
    return onFailure
  }
}

/** Image path -> a new `blob:` URL of the file's bytes (the caller owns it); the input on failure. */
export function getImageBlobUrl(path: string): Promise<string> {
  return blobUrlOf(path, 'getImageBlobUrl', IMAGE_TYPES, 'image/jpeg', path)
}

/** Video path -> a new `blob:` URL of the file's bytes (the caller owns it); the empty text on failure. */
export function getVideoBlobUrl(path: string): Promise<string> {
  return blobUrlOf(path, 'getVideoBlobUrl', VIDEO_TYPES, 'video/mp4', '')
}
