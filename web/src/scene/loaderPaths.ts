// Path kinds of the model and splat loaders, and the splat transform rules.
import { toBackslashes } from '../api/pathRules'

// Origins under which the shell's local-file protocol serves a local path (what toFileUrl makes).
export const LOCAL_FILE_URL_ORIGINS = ['http://asset.localhost', 'https://asset.localhost', 'asset://localhost'] as const

export function isWindowsPath(path: string): boolean {
  return /^[a-zA-Z]:[\\/]/.test(path) || path.startsWith('\\\\')
}

export function isLocalFileUrl(path: string): boolean {
  return LOCAL_FILE_URL_ORIGINS.some((origin) => path.startsWith(`${origin}/`))
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text)
  } catch {
    return text
  }
}

// asset://localhost/home/a%20b/m.glb -> /home/a b/m.glb; .../C%3A/x/m.glb -> C:\x\m.glb
export function localFileUrlToPath(url: string): string {
  const origin = LOCAL_FILE_URL_ORIGINS.find((o) => url.startsWith(`${o}/`))
  if (!origin) return url
  let path = decode(url.slice(origin.length))
  if (/^\/[a-zA-Z]:/.test(path)) path = path.slice(1)
  return isWindowsPath(path) ? toBackslashes(path) : path
}

// The path handed to the shell's file read: local-file URLs converted back, Windows separators.
export function shellReadPath(path: string): string {
  const local = localFileUrlToPath(path)
  return isWindowsPath(local) ? toBackslashes(local) : local
}

export type SplatFormatName = 'ply' | 'splat' | 'ksplat' | 'spz'

export function splatFormatOf(path: string): SplatFormatName | null {
  const bare = path.split(/[?#]/)[0].trim().toLowerCase()
  if (bare.endsWith('.ply')) return 'ply'
  if (bare.endsWith('.splat')) return 'splat'
  if (bare.endsWith('.ksplat')) return 'ksplat'
  if (bare.endsWith('.spz')) return 'spz'
  return null
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

export function parseSplatScale(scale: unknown): [number, number, number] {
  if (finite(scale)) {
    const s = scale === 0 ? 1 : scale
    return [s, s, s]
  }
  if (typeof scale === 'string' && /^-?\d+(\.\d+)?$/.test(scale.trim())) {
    const s = Number(scale.trim())
    if (s !== 0) return [s, s, s]
  }
  if (Array.isArray(scale) && scale.length >= 3) {
    return [0, 1, 2].map((i) => (finite(scale[i]) ? scale[i] : 1)) as [number, number, number]
  }
  return [1, 1, 1]
}

export function parseSplatRotation(rotation: unknown): [number, number, number, number] {
  if (!Array.isArray(rotation) || rotation.length < 4) return [0, 0, 0, 1]
  const q = [0, 0, 0, 1].map((d, i) => (finite(rotation[i]) ? rotation[i] : d))
  const len = Math.hypot(q[0], q[1], q[2], q[3])
  if (len === 0) return [0, 0, 0, 1]
  return q.map((v) => v / len) as [number, number, number, number]
}

export function parseSplatPosition(position: unknown): [number, number, number] {
  if (!Array.isArray(position) || position.length < 3) return [0, 0, 0]
  return [0, 1, 2].map((i) => (finite(position[i]) ? position[i] : 0)) as [number, number, number]
}

export function splatAlphaThreshold(value: unknown): number {
  return finite(value) ? value : 1
}

// Load key of a model: forced loads never join another load.
export function modelLoadKey(path: string, forceReload: boolean, now = Date.now(), random = Math.random()): string {
  return forceReload ? `${path}::forceReload::${now}::${random}` : path
}
