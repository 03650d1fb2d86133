// The render-quality panel: six groups of switches and sliders over `render_quality`.
import type { RenderQuality } from '../../scene/renderQuality'

export type QualityKey = keyof RenderQuality
export type QualityGroupName = 'basic' | 'gi' | 'denoise' | 'light' | 'ssr' | 'traa'

export interface QualityField {
  key: QualityKey
  label: string
  /** Absent for a switch. */
  slider?: { min: number; max: number; step: number }
  hint: string
  /** The switch that enables this field. */
  needs?: 'ssrEnabled' | 'denoiseEnabled'
}

export interface QualityGroup {
  name: QualityGroupName
  title: string
  hint: string
  fields: QualityField[]
}

const s = (min: number, max: number, step: number) => ({ min, max, step })

export const QUALITY_GROUPS: readonly QualityGroup[] = [
  {
    name: 'basic',
    title: '基础 / 环境',
    hint: '',
    fields: [
      { key: 'exposure', label: '曝光', slider: s(0.5, 1.4, 0.01), hint: '控制整体亮度与色调映射曝光。' },
      { key: 'environmentIntensity', label: '环境强度', slider: s(0.2, 2.4, 0.01), hint: '控制环境贴图对材质反射与照明的影响。' },
    ],
  },
  {
    name: 'gi',
    title: 'GI / AO',
    hint: '',
    fields: [
      { key: 'giIntensity', label: 'GI 强度', slider: s(0, 4, 0.01), hint: '控制实时全局光照补偿强度。' },
      { key: 'aoIntensity', label: 'AO 强度', slider: s(0.2, 2.5, 0.01), hint: '控制环境遮蔽的整体强度。' },
      { key: 'radius', label: '半径', slider: s(2, 25, 0.1), hint: '控制 GI / AO 的采样范围。' },
      { key: 'thickness', label: '厚度', slider: s(0.1, 5, 0.01), hint: '控制遮挡与透射厚度判断。' },
      { key: 'stepCount', label: '步进数', slider: s(4, 24, 1), hint: '步进越高质量越稳，但耗时更高。' },
      { key: 'backfaceLighting', label: '背面补光', slider: s(0, 0.5, 0.01), hint: '补偿背面采样过暗时的细节。' },
    ],
  },
  {
    name: 'denoise',
    title: 'GI 去噪',
    hint: '仅 GPU 模式生效，主要用于压住动画和镜头运动时的 GI 颗粒；开启后会有额外开销。',
    fields: [
      { key: 'denoiseEnabled', label: '开启', hint: '' },
      { key: 'denoiseRadius', label: '半径', slider: s(1, 12, 1), hint: '采样半径越大越稳，但边缘细节也会更软。', needs: 'denoiseEnabled' },
      {
        key: 'denoiseLumaPhi',
        label: '亮度阈值',
        slider: s(0.5, 10, 0.1),
        hint: '控制按亮度差异保边，越高越愿意混合邻域像素。',
        needs: 'denoiseEnabled',
      },
      {
        key: 'denoiseDepthPhi',
        label: '深度阈值',
        slider: s(0.5, 10, 0.1),
        hint: '控制深度差的容忍度，越高越容易跨深度做平滑。',
        needs: 'denoiseEnabled',
      },
      {
        key: 'denoiseNormalPhi',
        label: '法线阈值',
        slider: s(0.5, 10, 0.1),
        hint: '控制法线差的保边能力，越高越容易跨法线方向混合。',
        needs: 'denoiseEnabled',
      },
    ],
  },
  {
    name: 'light',
    title: '灯光 / 阴影',
    hint: '',
    fields: [
      { key: 'keyLightIntensity', label: '主光强度', slider: s(0, 3, 0.01), hint: '控制主要方向光亮度，避免过强的日光感。' },
      { key: 'fillLightIntensity', label: '补光强度', slider: s(0, 2.5, 0.01), hint: '控制侧面补光，让模型受光更柔和。' },
      { key: 'shadowSoftness', label: '阴影柔和度', slider: s(0, 16, 0.1), hint: '控制主光阴影边缘的软硬，越高越柔和。' },
    ],
  },
  {
    name: 'ssr',
    title: 'SSR',
    hint: '仅 GPU 模式生效，WebGL 会忽略这一组参数。',
    fields: [
      { key: 'ssrEnabled', label: '开启', hint: '' },
      { key: 'ssrQuality', label: '质量', slider: s(0, 1, 0.01), hint: '控制 SSR 采样质量，越高越细但耗时更高。', needs: 'ssrEnabled' },
      { key: 'ssrBlurQuality', label: '模糊质量', slider: s(1, 3, 1), hint: '控制 SSR 模糊级别，数值越高越柔和。', needs: 'ssrEnabled' },
      { key: 'ssrMaxDistance', label: '最大距离', slider: s(0, 1, 0.01), hint: '控制反射射线能追踪到多远的屏幕空间距离。', needs: 'ssrEnabled' },
      { key: 'ssrOpacity', label: '反射强度', slider: s(0, 1, 0.01), hint: '控制 SSR 混合到最终画面的反射强度。', needs: 'ssrEnabled' },
      {
        key: 'ssrThickness',
        label: '厚度',
        slider: s(0, 0.05, 0.01),
        hint: '控制 SSR 命中判定厚度，过小容易断裂，过大容易串层。',
        needs: 'ssrEnabled',
      },
    ],
  },
  {
    name: 'traa',
    title: 'TRAA',
    hint: '仅 GPU 模式生效，用来控制时间累积的稳定性和运动时的锐度取舍。',
    fields: [
      { key: 'traaDepthThreshold', label: '深度阈值', slider: s(0.0001, 0.01, 0.0001), hint: '控制历史帧失效的深度判断，越小越严格。' },
      { key: 'traaEdgeDepthDiff', label: '边缘深度差', slider: s(0.0001, 0.02, 0.0001), hint: '控制边缘识别敏感度，越小越容易把像素判定为边缘。' },
      { key: 'traaMaxVelocityLength', label: '最大速度长度', slider: s(8, 256, 1), hint: '控制高速运动时历史混合衰减速度，越小越容易抛弃历史。' },
      { key: 'traaUseSubpixelCorrection', label: '亚像素修正', hint: '减轻运动模糊，但极端情况下可能出现轻微方格感。' },
    ],
  },
]

/** Groups to open in addition to those open: the group of each switch that is on. */
export function groupsOpenedBySwitches(open: readonly string[], quality: Partial<Record<QualityKey, unknown>> | null | undefined): string[] {
  const next = [...open]
  if (quality?.ssrEnabled && !next.includes('ssr')) next.push('ssr')
  if (quality?.denoiseEnabled && !next.includes('denoise')) next.push('denoise')
  return next
}

export function fieldDisabled(field: QualityField, quality: Partial<Record<QualityKey, unknown>> | null | undefined): boolean {
  return !!field.needs && !quality?.[field.needs]
}
