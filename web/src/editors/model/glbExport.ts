// Writing a loaded model out as one GLB file: through the save dialog in the shell, as a
// download in a plain browser.
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js'
import { isInShell, saveDialog, writeFile } from '../../bridge'
import type { LoadedModel } from './useModelLoader'

async function encodeGlb(model: LoadedModel): Promise<ArrayBuffer> {
  // The loaded scene, not the preview root: the display scaling stays out of the file.
  const result = await new GLTFExporter().parseAsync(model.scene, {
    binary: true,
    onlyVisible: false,
    maxTextureSize: 4096,
    animations: model.clips,
  })
  if (!(result instanceof ArrayBuffer)) throw new Error('导出结果不是 GLB 二进制')
  return result
}

/** False when the user cancelled the save dialog. */
export async function exportModelGlb(model: LoadedModel, name: string): Promise<boolean> {
  const result = await encodeGlb(model)
  if (isInShell()) {
    const path = await saveDialog({
      title: '导出GLB',
      defaultPath: name,
      filters: [
        { name: 'GLB', extensions: ['glb'] },
        { name: 'All Files', extensions: ['*'] },
      ],
    })
    if (!path) return false
    await writeFile(path, new Uint8Array(result))
  } else {
    const url = URL.createObjectURL(new Blob([result], { type: 'model/gltf-binary' }))
    const a = document.createElement('a')
    a.href = url
    a.download = name
    a.click()
    setTimeout(() => URL.revokeObjectURL(url), 1000)
  }
  return true
}
