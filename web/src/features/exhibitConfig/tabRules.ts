// Which configuration tabs an exhibit shows, and which need plus mode.
import type { ItemType } from '../../shared/exhibit-config'

export type TabName = 'basic' | 'video' | 'model' | 'animation' | 'tpoints' | 'buttons' | 'postprocess' | 'intro' | 'json'

interface TabRule {
  name: TabName
  label: string
  /** Item types that show it; null for all. */
  types: readonly string[] | null
  needsPlus: boolean
}

export const CONFIG_TABS: readonly TabRule[] = [
  { name: 'basic', label: '基础配置', types: null, needsPlus: false },
  { name: 'video', label: '视频配置', types: ['vd'], needsPlus: false },
  { name: 'model', label: '模型设置', types: ['m3d', 'gaussian_test'], needsPlus: false },
  { name: 'animation', label: '动画配置', types: ['m3d'], needsPlus: true },
  { name: 'tpoints', label: '标注点配置', types: ['m3d'], needsPlus: true },
  { name: 'buttons', label: '按钮配置', types: ['m3d'], needsPlus: true },
  { name: 'postprocess', label: '画面质量调节', types: ['m3d'], needsPlus: false },
  { name: 'intro', label: '介绍配置', types: null, needsPlus: false },
  { name: 'json', label: 'JSON配置', types: null, needsPlus: false },
]

export interface ShownTab {
  name: TabName
  label: string
  disabled: boolean
}

export function shownTabs(itemType: ItemType | string, plus: unknown): ShownTab[] {
  return CONFIG_TABS.filter((t) => t.types === null || t.types.includes(itemType)).map((t) => ({
    name: t.name,
    label: t.label,
    disabled: t.needsPlus && !plus,
  }))
}

/** A GLB model path (any case) gets the Blender button. */
export const isGlbModelPath = (path: unknown): boolean => typeof path === 'string' && path.trim().toLowerCase().endsWith('.glb')

/** Last segment of a path split at '/' or '\'. */
export const fileNameOf = (path: string): string => path.split(/[\\/]/).pop() ?? path

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/** " x: 0.50, y: 0.30"; "-" when a coordinate is not a number (a JSON-tab edit can do that). */
export function screenPosText(pos: unknown): string {
  const p = (pos && typeof pos === 'object' ? pos : {}) as { x?: unknown; y?: unknown }
  return finite(p.x) && finite(p.y) ? ` x: ${p.x.toFixed(2)}, y: ${p.y.toFixed(2)}` : '-'
}
