// Derived texts and checks of the settings page: sections, tool panels, remote status, choices.
import type { BlenderStatus, FfmpegStatus, RemoteControlStatus } from '../../api/types'
import { formatSize } from '../../shared/format'
import type { WebGpuProbe } from '../../scene/renderMode'
import type { SectionName } from './settingsTable'

export const SECTIONS: readonly { name: SectionName; title: string; description: string }[] = [
  { name: 'display', title: '展示设置', description: '抬头图像、背景音乐与自动轮播' },
  { name: 'screen', title: '画面设置', description: '页面缩放与渲染模式' },
  { name: 'remote', title: '局域网遥控（测试功能）', description: '手机连接、状态与二维码' },
  { name: 'postprocess', title: '后处理效果', description: 'Bloom 与环境光遮蔽' },
  { name: 'other', title: '其他设置', description: '启动项、默认 HDR 与 FFmpeg' },
  { name: 'camera', title: '相机控制设置', description: '旋转速度与自动恢复' },
]

export const SECTIONS_STORAGE_KEY = 'admin-system-settings-expanded'

const ALL_SECTIONS = SECTIONS.map((s) => s.name)

/** The open sections from the stored text: missing or not an array -> all; else known names once each. */
export function openSectionsFrom(stored: string | null): SectionName[] {
  if (stored === null) return [...ALL_SECTIONS]
  const parsed: unknown = JSON.parse(stored)
  if (!Array.isArray(parsed)) return [...ALL_SECTIONS]
  const names: SectionName[] = []
  for (const item of parsed) {
    if (ALL_SECTIONS.includes(item) && !names.includes(item)) names.push(item)
  }
  return names
}

/** The path an asset picker's choice carries: a text, or an object's `file_path`, `path` or `value`. */
export function pickedPath(choice: unknown): string {
  if (typeof choice === 'string') return choice.trim()
  if (choice && typeof choice === 'object') {
    const o = choice as Record<string, unknown>
    for (const key of ['file_path', 'path', 'value']) {
      if (typeof o[key] === 'string' && o[key]) return (o[key] as string).trim()
    }
  }
  return ''
}

const SOURCE_LABELS: Record<string, string> = {
  resource_dir: '打包资源目录',
  exe_dir: '程序目录',
  dev_resources: '开发资源目录',
  env_path: 'PATH 环境变量',
  manual: '手动选择',
  missing: '未找到',
}

export const sourceLabel = (source: string | null | undefined): string => (source ? (SOURCE_LABELS[source] ?? source) : '未知来源')

/** FFmpeg's size: empty for no number or a negative one; GB from 1 GiB on. */
export function toolSizeText(size: unknown): string {
  if (typeof size !== 'number' || !Number.isFinite(size) || size < 0) return ''
  return size === 0 ? '0 B' : formatSize(size, true)
}

export interface ToolPanel {
  exists: boolean
  path: string
  source: string
  sourceLabel: string
}

export interface FfmpegPanel extends ToolPanel {
  sizeText: string
}

export interface BlenderPanel extends ToolPanel {
  version: string
  minimumVersion: string
  meetsRequirement: boolean
  message: string
}

export const MINIMUM_BLENDER = '4.5.0'

export const ffmpegPanelOf = (s: FfmpegStatus): FfmpegPanel => ({
  exists: Boolean(s.exists),
  path: s.path ?? '',
  source: s.source ?? '',
  sourceLabel: sourceLabel(s.source),
  sizeText: toolSizeText(s.size),
})

const failedTool = (error: unknown): ToolPanel => {
  const message = error && typeof error === 'object' && 'message' in error ? String((error as Error).message) : ''
  return { exists: false, path: message || (typeof error === 'string' && error) || '读取失败', source: 'missing', sourceLabel: '读取失败' }
}

export const ffmpegFailure = (error: unknown): FfmpegPanel => ({ ...failedTool(error), sizeText: '' })

export const blenderPanelOf = (s: BlenderStatus): BlenderPanel => ({
  exists: Boolean(s.exists),
  path: s.path ?? '',
  source: s.source ?? '',
  sourceLabel: sourceLabel(s.source),
  version: s.version ?? '',
  minimumVersion: s.minimum_version || MINIMUM_BLENDER,
  meetsRequirement: Boolean(s.meets_requirement),
  message: s.message || '未检测',
})

export const blenderFailure = (error: unknown): BlenderPanel => ({
  ...failedTool(error),
  version: '',
  minimumVersion: MINIMUM_BLENDER,
  meetsRequirement: false,
  message: '读取 Blender 状态失败',
})

export const initialBlenderPanel = (): BlenderPanel => ({
  exists: false,
  path: '',
  source: '',
  sourceLabel: '',
  version: '',
  minimumVersion: MINIMUM_BLENDER,
  meetsRequirement: false,
  message: '未检测',
})

export type TagType = 'success' | 'warning' | 'danger' | 'info'

export function blenderTag(p: BlenderPanel): { type: TagType; text: string } {
  if (p.exists && p.meetsRequirement) return { type: 'success', text: p.version ? `Blender ${p.version} 可用` : 'Blender 可用' }
  if (p.exists) return { type: 'warning', text: p.version ? `Blender ${p.version} 版本过低` : 'Blender 版本不可用' }
  return { type: 'danger', text: '未检测到 Blender' }
}

// The programs as this platform names them (no extension on Linux), in every text that names one.
export const FFMPEG_PROGRAM = 'ffmpeg'
export const BLENDER_PROGRAM = 'blender'

/** Blender's program on Linux has no extension: "blender", or a name ending in "blender.exe". */
export function isBlenderExecutable(path: string): boolean {
  const name = (path.split(/[\\/]/).pop() ?? '').toLowerCase()
  return name === 'blender' || name.endsWith('blender.exe')
}

export const addonInstalledMessage = (version: string | null | undefined) =>
  `插件已经复制到当前 Blender ${version ?? ''} 的用户插件目录。\n\n请打开 Blender，进入“编辑 > 偏好设置 > 插件”，搜索 PVQ 或 Halvane，然后手动勾选启用。`

export function gpuTip(probing: boolean, probe: WebGpuProbe | null): string {
  if (probing || !probe) return '正在检测当前设备是否支持 GPU 模式...'
  if (probe.supported) return 'GPU 模式会优先启用 WebGPU 实时 GI，画质更高；WebGL 模式兼容性更好。'
  return `当前设备不支持 GPU 模式，已禁用该选项${probe.reason ? `：${probe.reason}` : ''}。`
}

export function remoteTag(enabled: boolean, status: RemoteControlStatus | null): { type: TagType; text: string } {
  if (!enabled) return { type: 'info', text: '已关闭' }
  return status?.running ? { type: 'success', text: '运行中' } : { type: 'warning', text: '未启动' }
}

export function controllerText(status: RemoteControlStatus | null): string {
  const c = status?.current_controller
  if (!c) return '当前没有已连接的控制端'
  return `${c.controller_name || '未知设备'} · ${c.controller_ip || '未知 IP'}`
}
