// A preview of a chosen image path, from the file's bytes; only the latest choice is kept and
// every `blob:` URL the page made is released.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { getImageBlobUrl } from '../../api/paths'

const release = (url: string) => {
  if (url.startsWith('blob:')) URL.revokeObjectURL(url)
}

function testLoad(url: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve()
    image.onerror = () => reject(new Error(`图片预览失败: ${url}`))
    image.src = url
  })
}

export function useImagePreview(path: Ref<string>, failureLog: string) {
  const preview = ref('')
  let sequence = 0

  async function show(value: string): Promise<void> {
    const mine = ++sequence
    release(preview.value)
    preview.value = ''
    if (!value) return
    let url = ''
    try {
      url = await getImageBlobUrl(value)
      await testLoad(url)
      if (mine !== sequence) return release(url)
      preview.value = url
    } catch (error) {
      release(url)
      if (mine === sequence) preview.value = ''
      console.warn(failureLog, error)
    }
  }

  watch(path, (value) => void show(value), { immediate: true })
  onBeforeUnmount(() => {
    sequence++
    release(preview.value)
  })
  return preview
}
