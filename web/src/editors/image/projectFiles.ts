// Where an edited image keeps its project: the sidecar document and the byte copy of the original
// sit beside the image, named after it.

export interface PathParts {
  dir: string
  fileName: string
  baseName: string
  /** From the last dot, lower-cased; empty when none. */
  extension: string
}

export function pathParts(path: string): PathParts {
  const normal = path.replace(/\\/g, '/')
  const slash = normal.lastIndexOf('/')
  const dir = slash >= 0 ? normal.slice(0, slash) : ''
  const fileName = slash >= 0 ? normal.slice(slash + 1) : normal
  const dot = fileName.lastIndexOf('.')
  // A leading dot names a hidden file, not an extension.
  const hasExtension = dot > 0
  return {
    dir,
    fileName,
    baseName: hasExtension ? fileName.slice(0, dot) : fileName,
    extension: hasExtension ? fileName.slice(dot).toLowerCase() : '',
  }
}

export interface ProjectFiles {
  sidecar: string
  backup: string
}

function stem(parts: PathParts): string {
  return parts.dir ? `${parts.dir}/${parts.baseName}` : parts.baseName
}

export function projectFilesOf(storedPath: string): ProjectFiles {
  const parts = pathParts(storedPath)
  return {
    sidecar: `${stem(parts)}.pvqimg.json`,
    backup: `${stem(parts)}.pvqimg-source${parts.extension}`,
  }
}

function pad2(n: number): string {
  return String(n).padStart(2, '0')
}

/** Local time as yyyyMMdd-HHmmss. */
export function stampOf(date: Date): string {
  return (
    `${date.getFullYear()}${pad2(date.getMonth() + 1)}${pad2(date.getDate())}-` +
    `${pad2(date.getHours())}${pad2(date.getMinutes())}${pad2(date.getSeconds())}`
  )
}

/**
 * Where an orphaned backup (its sidecar lost) is moved before a new one is written:
 * <base>.pvqimg-source.<stamp><ext>, then "-1", "-2", ... when that name is taken.
 */
export function asideBackupPath(backupPath: string, date: Date, attempt: number): string {
  const parts = pathParts(backupPath)
  const suffix = attempt > 0 ? `-${attempt}` : ''
  return `${stem(parts)}.${stampOf(date)}${suffix}${parts.extension}`
}
