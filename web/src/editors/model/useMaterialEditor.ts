// The material tab: the editable materials under the selection, the form of the active one, and
// every edit recorded for undo with a material snapshot.
import * as THREE from 'three'
import { computed, reactive, ref, shallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { errorText } from '../../shared/feedback'
import {
  NUMERIC_PROPS,
  TEXTURE_SLOTS,
  applyOpacity,
  carryTextureSettings,
  changed,
  clampNumeric,
  clearSlot,
  defaultForm,
  finiteNumber,
  formOf,
  hasProp,
  materialLabel,
  parseHexColor,
  type TextureSlot,
} from './materialRules'
import { restoreSnapshot, takeSnapshot } from './materialSnapshot'
import { editableMaterials, type EditableMaterial } from './modelSummary'
import type { ModelEditor } from './useModelEditor'

type AnyMaterial = THREE.Material & Record<string, unknown>
export type TextureProp = 'colorSpace' | 'wrapS' | 'wrapT' | 'repeat:x' | 'repeat:y' | 'offset:x' | 'offset:y' | 'rotation' | 'flipY'

export function useMaterialEditor(editor: ModelEditor) {
  const visible = ref(false)
  const targetName = ref('')
  const list = shallowRef<EditableMaterial[]>([])
  const activeId = ref('')
  const textureRevision = ref(0)
  const form = reactive(defaultForm())
  let replaceTarget: { materialId: string; slot: string } | null = null

  const active = computed(() => list.value.find((e) => e.id === activeId.value) ?? null)
  const subtreeHasMaterial = computed(() => {
    editor.editVersion.value
    const object = editor.selectedObject()
    return object ? editableMaterials(object).length > 0 : false
  })

  function reset() {
    visible.value = false
    targetName.value = ''
    list.value = []
    activeId.value = ''
    Object.assign(form, defaultForm())
  }

  function refreshForSelection() {
    const object = editor.selectedObject()
    const materials = object ? editableMaterials(object) : []
    if (!object || materials.length === 0) {
      reset()
      return
    }
    visible.value = true
    targetName.value = object.name.trim() || object.type
    list.value = materials
    if (!materials.some((e) => e.id === activeId.value)) activeId.value = materials[0].id
    Object.assign(form, formOf(active.value?.material ?? null))
  }

  function activate(id: string) {
    activeId.value = id
    Object.assign(form, formOf(active.value?.material ?? null))
  }

  function refreshAfterChange(material: THREE.Material, textures = false) {
    const entry = list.value.find((e) => e.material === material)
    if (entry) {
      entry.label = materialLabel(material, list.value.indexOf(entry) + 1)
      list.value = [...list.value]
    }
    if (active.value?.material === material) Object.assign(form, formOf(material))
    material.needsUpdate = true
    if (textures) textureRevision.value++
    editor.afterEdit()
  }

  /** Snapshot, apply, refresh, snapshot, record. */
  function edit(material: THREE.Material, label: string, mergeKeyPath: string | null, apply: () => void, textures = false) {
    const before = takeSnapshot(material)
    apply()
    refreshAfterChange(material, textures)
    const after = takeSnapshot(material)
    editor.history.record({
      label,
      mergeKey: mergeKeyPath ? `material:${material.uuid}:${mergeKeyPath}` : undefined,
      undo: () => {
        restoreSnapshot(material, before)
        refreshAfterChange(material, true)
      },
      redo: () => {
        restoreSnapshot(material, after)
        refreshAfterChange(material, true)
      },
    })
  }

  const material = () => active.value?.material as AnyMaterial | undefined

  function setName(name: string) {
    const m = material()
    if (!m || name === m.name) return
    edit(m, '材质名称', 'name', () => (m.name = name))
  }

  function setColor(key: 'color' | 'emissive', text: string) {
    const m = material()
    if (!m || !(m[key] instanceof THREE.Color)) return
    const value = parseHexColor(text)
    const current = `#${(m[key] as THREE.Color).getHexString()}`
    if (!value) {
      form[key] = current
      return
    }
    if (value === current) return
    edit(m, key === 'color' ? '基础色' : '发光色', key, () => (m[key] as THREE.Color).set(value))
  }

  function setNumber(key: string, raw: unknown) {
    const m = material()
    const prop = NUMERIC_PROPS.find((p) => p.key === key)
    const n = finiteNumber(raw)
    if (!m || !prop || n === null || !hasProp(m, key)) return
    const value = clampNumeric(prop, n)
    if (!changed(value, m[key] as number)) return
    edit(m, prop.label, key, () => (key === 'opacity' ? applyOpacity(m, value) : (m[key] = value)))
  }

  function setNormalScale(axis: 'x' | 'y', raw: unknown) {
    const m = material()
    const n = finiteNumber(raw)
    if (!m || n === null || !(m.normalScale instanceof THREE.Vector2) || !changed(n, m.normalScale[axis])) return
    edit(m, `normalScale ${axis.toUpperCase()}`, `normalScale:${axis}`, () => ((m.normalScale as THREE.Vector2)[axis] = n))
  }

  function setSide(raw: unknown) {
    const m = material()
    const n = finiteNumber(raw)
    if (!m || n === null || n === m.side) return
    edit(m, '渲染面', 'side', () => (m.side = n as THREE.Side))
  }

  function setFlag(key: 'transparent' | 'depthWrite' | 'wireframe', value: boolean) {
    const m = material()
    if (!m || !hasProp(m, key) || Boolean(m[key]) === value) return
    edit(m, key, key, () => (m[key] = value))
  }

  function slotOf(key: string): TextureSlot | undefined {
    return TEXTURE_SLOTS.find((s) => s.key === key)
  }

  function clearTexture(slotKey: string) {
    const m = material()
    const slot = slotOf(slotKey)
    if (!m || !slot || !m[slotKey]) return
    edit(m, `清空${slot.label}`, null, () => clearSlot(m, slotKey), true)
  }

  function setTextureProp(slotKey: string, prop: TextureProp, raw: unknown) {
    const m = material()
    const slot = slotOf(slotKey)
    const texture = m?.[slotKey] as THREE.Texture | null | undefined
    if (!m || !slot || !texture) return
    const label = {
      colorSpace: `${slot.label}色域`,
      wrapS: `${slot.label} wrapS`,
      wrapT: `${slot.label} wrapT`,
      rotation: `${slot.label}旋转`,
      flipY: `${slot.label} flipY`,
    } as Record<string, string>
    let apply: (() => void) | null = null
    let text = label[prop]
    if (prop === 'colorSpace') {
      if (typeof raw !== 'string' || raw === texture.colorSpace) return
      apply = () => (texture.colorSpace = raw)
    } else if (prop === 'flipY') {
      if (Boolean(raw) === texture.flipY) return
      apply = () => (texture.flipY = Boolean(raw))
    } else {
      const n = finiteNumber(raw)
      if (n === null) return
      if (prop === 'wrapS' || prop === 'wrapT') {
        if (n === texture[prop]) return
        apply = () => (texture[prop] = n as THREE.Wrapping)
      } else if (prop === 'rotation') {
        const radians = THREE.MathUtils.degToRad(n)
        if (!changed(radians, texture.rotation)) return
        apply = () => (texture.rotation = radians)
      } else {
        const [vector, axis] = prop.split(':') as ['repeat' | 'offset', 'x' | 'y']
        if (!changed(n, texture[vector][axis])) return
        text = `${slot.label} ${vector} ${axis.toUpperCase()}`
        apply = () => (texture[vector][axis] = n)
      }
    }
    const run = apply
    edit(
      m,
      text,
      `${slotKey}:${prop}`,
      () => {
        run()
        texture.needsUpdate = true
      },
      true,
    )
  }

  function startReplace(slotKey: string, input: HTMLInputElement | null) {
    if (!activeId.value || !input) return
    replaceTarget = { materialId: activeId.value, slot: slotKey }
    input.click()
  }

  async function replaceFromFile(file: File | undefined, input: HTMLInputElement | null) {
    const target = replaceTarget
    replaceTarget = null
    try {
      if (!file || !target) return
      const entry = list.value.find((e) => e.id === target.materialId)
      const slot = slotOf(target.slot)
      const m = entry?.material as AnyMaterial | undefined
      if (!m || !slot || !(slot.key in m)) throw new Error('没有找到目标材质槽')
      const before = takeSnapshot(m)
      const url = URL.createObjectURL(file)
      let texture: THREE.Texture
      try {
        texture = await new THREE.TextureLoader().loadAsync(url)
      } catch {
        throw new Error(`无法读取图片 ${file.name}`)
      } finally {
        URL.revokeObjectURL(url)
      }
      if (!editor.model.value) {
        // The model went away while the image loaded.
        texture.dispose()
        return
      }
      texture.name = file.name || slot.label
      carryTextureSettings(texture, (m[slot.key] as THREE.Texture | null) ?? null, slot)
      m[slot.key] = texture
      if (slot.key === 'alphaMap' && hasProp(m, 'transparent')) m.transparent = true
      refreshAfterChange(m, true)
      const after = takeSnapshot(m)
      editor.history.record({
        label: `${slot.label}贴图`,
        undo: () => {
          restoreSnapshot(m, before)
          refreshAfterChange(m, true)
        },
        redo: () => {
          restoreSnapshot(m, after)
          refreshAfterChange(m, true)
        },
      })
      ElMessage.success(`已替换 ${slot.label}`)
    } catch (error) {
      console.error('替换材质贴图失败:', error)
      ElMessage.error(`替换贴图失败: ${errorText(error)}`)
    } finally {
      if (input) input.value = ''
    }
  }

  editor.onDispose(reset)

  return {
    visible,
    targetName,
    list,
    activeId,
    active,
    textureRevision,
    form,
    subtreeHasMaterial,
    reset,
    refreshForSelection,
    activate,
    setName,
    setColor,
    setNumber,
    setNormalScale,
    setSide,
    setFlag,
    clearTexture,
    setTextureProp,
    startReplace,
    replaceFromFile,
  }
}

export type MaterialEditor = ReturnType<typeof useMaterialEditor>
