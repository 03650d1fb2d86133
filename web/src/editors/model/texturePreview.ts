// Small previews of textures: 220 px on the material cards, 160 px in the asset summary.
import { ClampToEdgeWrapping, type Material, type Texture } from 'three'
import { TEXTURE_SLOTS, colorSpaceText } from './materialRules'
import { textureName, textureSize, textureSourceText, textureSourceUrl } from './modelParts'

export const CARD_PREVIEW = 220
export const SUMMARY_PREVIEW = 160

export function texturePreview(texture: Texture, max: number): string {
  const image = (texture.source?.data ?? texture.image) as (CanvasImageSource & { width?: number; height?: number; src?: string }) | null
  const first = Array.isArray(image) ? image[0] : image
  if (!first) return ''
  const src = textureSourceUrl(texture)
  if (src.startsWith('data:image/')) return src
  if (!first.width || !first.height) return src
  try {
    const scale = Math.min(max / first.width, max / first.height, 1)
    const canvas = document.createElement('canvas')
    canvas.width = Math.max(1, Math.round(first.width * scale))
    canvas.height = Math.max(1, Math.round(first.height * scale))
    const ctx = canvas.getContext('2d')
    if (!ctx) throw new Error('no 2d context')
    ctx.drawImage(first, 0, 0, canvas.width, canvas.height)
    return canvas.toDataURL('image/png')
  } catch (error) {
    console.warn('生成贴图预览失败:', error)
    return src
  }
}

export interface TextureCard {
  key: string
  label: string
  hasTexture: boolean
  name: string
  preview: string
  dimensions: string
  sourceText: string
  colorSpaceText: string
  colorSpace: string
  wrapS: number
  wrapT: number
  repeat: [number, number]
  offset: [number, number]
  rotation: number
  flipY: boolean
}

const round2 = (n: number) => Number(n.toFixed(2))

/** One card per slot the material has. */
export function textureCards(material: Material | null): TextureCard[] {
  if (!material) return []
  const m = material as Material & Record<string, unknown>
  return TEXTURE_SLOTS.filter((slot) => slot.key in m).map((slot) => {
    const texture = m[slot.key] as Texture | null
    if (!texture) {
      return {
        key: slot.key,
        label: slot.label,
        hasTexture: false,
        name: '',
        preview: '',
        dimensions: '未使用',
        sourceText: '当前没有贴图',
        colorSpaceText: '默认',
        colorSpace: slot.colorSpace,
        wrapS: ClampToEdgeWrapping,
        wrapT: ClampToEdgeWrapping,
        repeat: [1, 1],
        offset: [0, 0],
        rotation: 0,
        flipY: false,
      }
    }
    const size = textureSize(texture)
    return {
      key: slot.key,
      label: slot.label,
      hasTexture: true,
      name: textureName(texture, 1),
      preview: texturePreview(texture, CARD_PREVIEW),
      dimensions: size ? `${size.width} × ${size.height}` : '未知尺寸',
      sourceText: textureSourceText(texture),
      colorSpaceText: colorSpaceText(texture.colorSpace),
      colorSpace: texture.colorSpace,
      wrapS: texture.wrapS,
      wrapT: texture.wrapT,
      repeat: [round2(texture.repeat.x), round2(texture.repeat.y)],
      offset: [round2(texture.offset.x), round2(texture.offset.y)],
      rotation: round2((texture.rotation * 180) / Math.PI),
      flipY: texture.flipY,
    }
  })
}
