// Opening another GLB in the editor: the shell's file dialog, or the page's file input where
// there is no shell or the dialog failed.
import type { Ref } from 'vue'
import { isInShell, openDialog } from '../../bridge'
import { lastPathElement } from './formats'
import type { ModelEditor } from './useModelEditor'

export function useGlbSource(editor: ModelEditor, glbInput: Ref<HTMLInputElement | null>) {
  async function openGlb() {
    if (isInShell()) {
      try {
        const picked = await openDialog({
          filters: [
            { name: 'GLB', extensions: ['glb'] },
            { name: 'All Files', extensions: ['*'] },
          ],
        })
        if (!picked || (Array.isArray(picked) && picked.length !== 1)) return
        const path = Array.isArray(picked) ? picked[0] : picked
        if (editor.source.objectUrl.startsWith('blob:')) URL.revokeObjectURL(editor.source.objectUrl)
        editor.source.objectUrl = ''
        editor.source.path = path
        editor.source.name = lastPathElement(path)
        await editor.load()
        return
      } catch (error) {
        console.warn('打开外部 GLB 失败，回退到浏览器文件选择:', error)
      }
    }
    glbInput.value?.click()
  }

  async function onGlbFile(e: Event) {
    const input = e.target as HTMLInputElement
    const file = input.files?.[0]
    if (!file) return
    const url = URL.createObjectURL(file)
    if (editor.source.objectUrl.startsWith('blob:')) URL.revokeObjectURL(editor.source.objectUrl)
    Object.assign(editor.source, { path: file.name, name: file.name || '外部GLB', objectUrl: url })
    await editor.load()
    input.value = ''
  }

  return { openGlb, onGlbFile }
}
