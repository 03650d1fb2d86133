// Reads an image file through the shell and decodes it.
import { getImageBlobUrl } from '../../api/paths'
import type { LoadedImage } from './session'

export async function loadImageFile(storedPath: string): Promise<LoadedImage> {
  const url = await getImageBlobUrl(storedPath)
  // The blob function hands back its input when the file could not be read.
  if (!url || !url.startsWith('blob:')) throw new Error('图片文件读取失败')
  const image = new Image()
  try {
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve()
      image.onerror = () => reject(new Error('图片解析失败'))
      image.src = url
    })
  } catch (error) {
    URL.revokeObjectURL(url)
    throw error
  }
  const width = image.naturalWidth || image.width || 1
  const height = image.naturalHeight || image.height || 1
  return { image, url, width, height }
}
