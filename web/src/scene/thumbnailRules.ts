// Which model files get a thumbnail, and its size and cache key.

export const THUMBNAIL_EXTENSIONS = ['glb', 'gltf', 'fbx', 'obj'] as const
export const THUMBNAIL_MIN_EDGE = 128
export const THUMBNAIL_DEFAULT_EDGE = 320
export const THUMBNAIL_JPEG_QUALITY = 0.82

export function modelExtensionOf(path: string): string {
  const bare = String(path ?? '').split(/[?#]/)[0]
  const dot = bare.lastIndexOf('.')
  if (dot < 0) return ''
  const ext = bare.slice(dot + 1)
  if (/[./\\]/.test(ext)) return ''
  return ext.toLowerCase()
}

export function canRenderModelThumbnail(path: string): boolean {
  return (THUMBNAIL_EXTENSIONS as readonly string[]).includes(modelExtensionOf(path))
}

export function thumbnailEdge(size: unknown): number {
  const n = typeof size === 'number' && Number.isFinite(size) && size !== 0 ? size : THUMBNAIL_DEFAULT_EDGE
  return Math.max(THUMBNAIL_MIN_EDGE, n)
}

export function thumbnailKey(edge: number, path: string): string {
  return `${edge}:${path}`
}
