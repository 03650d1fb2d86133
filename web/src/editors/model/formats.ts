// Texts and small rules of the model editor: numbers, sizes, times, names and panel widths.

export const DEFAULT_MODEL_PATH = '/sitepack/龙门式测量系统.glb'
export const DEFAULT_MODEL_NAME = 'GLB 模型'
export const VIRTUAL_FPS = 30
export const STACK_BREAKPOINT = 980

const countFormat = new Intl.NumberFormat('zh-CN')

export function formatCount(n: number): string {
  return countFormat.format(n)
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(2)} MB`
  return `${(bytes / 1073741824).toFixed(2)} GB`
}

export function formatTime(seconds: number): string {
  const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0)
  const minutes = Math.floor(s / 60)
  return `${String(minutes).padStart(2, '0')}:${(s - minutes * 60).toFixed(2).padStart(5, '0')}`
}

export function queryText(value: unknown): string {
  const v = Array.isArray(value) ? value[0] : value
  return typeof v === 'string' ? v.trim() : ''
}

export function subtitleOf(path: string, objectUrl: string): string {
  if (objectUrl) return '外部本地文件'
  const p = path.trim()
  if (!p) return '当前资产'
  const chars = [...p]
  if (chars.length <= 44) return p
  return `${chars.slice(0, 16).join('')}...${chars.slice(-24).join('')}`
}

export function sourceTypeOf(objectUrl: string): string {
  return objectUrl ? '外部本地GLB' : '项目资产'
}

/** The proposed export name: the display name without its last extension, then "-edited.glb". */
export function exportFileName(displayName: string): string {
  const dot = displayName.lastIndexOf('.')
  const stem = (dot >= 0 ? displayName.slice(0, dot) : displayName).trim()
  return `${stem || 'edited-model'}-edited.glb`
}

/** The last element of a path, after '/' or '\'. */
export function lastPathElement(path: string): string {
  return path.split(/[\\/]/).pop() ?? path
}

export interface PanelWidths {
  outliner: number
  inspector: number
}

/** Side panel widths clamped for a window W wide (only used above the breakpoint). */
export function clampPanels(windowWidth: number, widths: PanelWidths): PanelWidths {
  const A = windowWidth - 400
  const outliner = Math.min(Math.max(220, Math.min(520, A - 300, A - widths.inspector)), Math.max(220, widths.outliner))
  const inspector = Math.min(Math.max(300, Math.min(720, A - 220, A - outliner)), Math.max(300, widths.inspector))
  return { outliner, inspector }
}

export function frameOf(time: number): number {
  return Math.round(time * VIRTUAL_FPS)
}

export function frameCountOf(duration: number): number {
  return Math.max(0, Math.floor(duration * VIRTUAL_FPS))
}

export function sliderStep(hasAnimation: boolean, duration: number): number {
  return hasAnimation && duration > 0 ? Math.min(1 / VIRTUAL_FPS, duration / 300) : 0.001
}

/** Short form of a long middle: used by the tree and cards. */
export function trimmedName(name: string | undefined, fallback: string): string {
  return (name ?? '').trim() || fallback
}
