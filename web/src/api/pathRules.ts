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
  'bin',
  'boot',
  'dev',
  'etc',
  'home',
  'lib',
  'lib64',
  'media',
  'mnt',
  'opt',
  'proc',
  'root',
  'run',
  'sbin',
  'srv',
  'sys',
  'tmp',
  'usr',
  'var',
])

const isSeparator = (c: string | undefined) => c === '/' || c === '\\'

/** Path components; a slash and a backslash both separate them. */
function components(path: string): string[] {
  return path.split(/[\\/]+/).filter((c) => c !== '')
}

/** True when `path` is `dir` or lies below it, compared component by component. */
export function isInsideDir(path: string, dir: string): boolean {
  const p = components(path)
  const d = components(dir)
  if (p.length < d.length) return false
  return d.every((c, i) => p[i] === c)
}

/** Appends a rest to a directory, adding one '/' unless the directory already ends in a separator. */
function appendToDir(dir: string, rest: string): string {
  if (!rest) return dir
  return dir && !isSeparator(dir.at(-1)) ? `${dir}/${rest}` : dir + rest
}

/**
 * The stored-path resolution of the program on a POSIX system, the same rule the core applies:
 * a stored text -> the absolute local path it names (separators '/').
 */
export function resolveStoredPathPosix(stored: string, dataDir: string, projectDir: string): string {
  const text = stored
  let out: string
  if (text.startsWith('/sitepack/')) {
    out = appendToDir(dataDir, text.slice(1))
  } else if (text.includes(':') || text.startsWith('//') || text.startsWith('\\\\')) {
    out = text
  } else if (text.startsWith('/')) {
    const parts = components(text)
    const first = parts[0]
    const projectName = components(projectDir).at(-1)
    if (first !== undefined && projectName !== undefined && first === projectName) {
      // A path written after the project directory moved names the folder by its last name.
      let rest = text.slice(text.indexOf(first) + first.length)
      if (isSeparator(rest[0])) rest = rest.slice(1)
      out = appendToDir(projectDir, rest)
    } else if (isInsideDir(text, dataDir) || isInsideDir(text, projectDir) || (first !== undefined && LINUX_TOP_LEVEL.has(first))) {
      out = text
    } else {
      out = appendToDir(projectDir, text.slice(1))
    }
  } else {
    out = appendToDir(projectDir, text)
  }
  return toForwardSlashes(out)
}
