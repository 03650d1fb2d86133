// Pure path rules shared by the path functions and the command wrappers (no shell, no caches).

/** Prefixes of texts that are already URLs the web view can load. */
export const URL_PREFIXES_PASSING_FILE_URL = ['http://', 'https://', 'data:', 'asset:'] as const
export const URL_PREFIXES_PASSING_LOCAL_PATH = ['http://', 'https://', 'data:', 'blob:'] as const

export function startsWithAny(text: string, prefixes: readonly string[]): boolean {
  return prefixes.some((p) => text.startsWith(p))
}

/** Drive letter and colon at the start ("C:"). */
export function hasDrivePrefix(path: string): boolean {
  return /^[A-Za-z]:/.test(path)
}

/** Drive letter, colon and separator, or two backslashes, or two slashes. */
export function isWindowsAbsolutePath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\') || path.startsWith('//')
}

export function toForwardSlashes(path: string): string {
  return path.replace(/\\/g, '/')
}

export function toBackslashes(path: string): string {
  return path.replace(/\//g, '\\')
}

/** A POSIX absolute path: one leading '/', not a network path. */
export function isPosixAbsolutePath(path: string): boolean {
  return path.startsWith('/') && !path.startsWith('//')
}

/**
 * Any path -> the stored media path form ("/sitepack/<folder>/<file>") where one can be made,
 * else the input. Windows absolute paths are cut at their `sitepack` folder; so are POSIX absolute
 * paths, which are this platform's form of the same thing.
 */
export function storedMediaPathOf(path: string): string {
  if (!path) return path
  if (path.startsWith('/sitepack/')) return path
  if (path.startsWith('sitepack/')) return `/${path}`
  if (hasDrivePrefix(path) || path.startsWith('\\') || isPosixAbsolutePath(path)) {
    const match = /[\\/]sitepack[\\/]/.exec(path)
    if (match) return `/sitepack/${toForwardSlashes(path.slice(match.index + match[0].length))}`
  }
  return path
}

/** Joins a directory and a rest with exactly one '/' between them. */
export function joinDir(dir: string, rest: string): string {
  const head = dir.replace(/[\\/]+$/, '')
  const tail = rest.replace(/^[\\/]+/, '')
  if (!tail) return head
  return `${head}/${tail}`
}

// First components that name the standard top-level folders of a Linux file system: a stored text
// beginning with one of them is a local absolute path, not a path relative to the project directory.
const LINUX_TOP_LEVEL = new Set([
  'bin', 'boot', 'dev', 'etc', 'home', 'lib', 'lib64', 'media', 'mnt', 'opt',
  'proc', 'root', 'run', 'sbin', 'srv', 'sys', 'tmp', 'usr', 'var',
])

function components(path: string): string[] {
  return path.split('/').filter((c) => c !== '')
}

/** True when `path` is `dir` or lies below it, compared component by component. */
export function isInsideDir(path: string, dir: string): boolean {
  const p = components(path)
  const d = components(dir)
  if (d.length === 0 || p.length < d.length) return false
  return d.every((c, i) => p[i] === c)
}

/**
 * The stored-path resolution of the program on a POSIX system, the same rule the core applies:
 * a stored text -> the absolute local path it names (separators '/').
 */
export function resolveStoredPathPosix(stored: string, dataDir: string, projectDir: string): string {
  const text = stored
  if (text.startsWith('/sitepack/')) return toForwardSlashes(joinDir(dataDir, text.slice(1)))
  if (text.includes(':') || text.startsWith('//') || text.startsWith('\\\\')) return toForwardSlashes(text)
  if (text.startsWith('/')) {
    const slashed = toForwardSlashes(text)
    const projectName = components(toForwardSlashes(projectDir)).pop()
    const first = components(slashed)[0]
    if (projectName !== undefined && first === projectName) {
      // A path written after the project directory moved names the folder by its last name.
      return toForwardSlashes(joinDir(projectDir, slashed.slice(1 + first.length)))
    }
    if (
      isInsideDir(slashed, toForwardSlashes(dataDir)) ||
      isInsideDir(slashed, toForwardSlashes(projectDir)) ||
      (first !== undefined && LINUX_TOP_LEVEL.has(first))
    ) {
      return slashed
    }
    return toForwardSlashes(joinDir(projectDir, text.slice(1)))
  }
  return toForwardSlashes(joinDir(projectDir, text))
}
