// The background list: the records with their preview URLs, the environment maps they may bind,
// the default background setting, and deleting.
import { ref } from 'vue'
import { deleteBackground, getBackgrounds } from '../../api/catalogue'
import { getSetting, setSetting } from '../../api/core'
import { confirmWarning, showFailure, showSuccess } from '../../shared/feedback'
import { loadEnvironmentMapOptions } from '../../scene/environmentOptions'
import type { EnvironmentMapOption } from '../../scene/environmentPaths'
import {
  decorateBackground,
  defaultSwitchedText,
  deleteConfirmText,
  storedDefault,
  validDefault,
  WHITE_BG_VALUE,
  type BackgroundRow,
} from './backgroundRules'

const DEFAULT_KEY = 'default_background_id'

export function useBackgroundList() {
  const backgrounds = ref<BackgroundRow[]>([])
  const environmentOptions = ref<EnvironmentMapOption[]>([])
  const defaultChoice = ref(WHITE_BG_VALUE)
  let confirmedDefault = WHITE_BG_VALUE
  const loading = ref(false)
  const defaultSaving = ref(false)

  async function load(): Promise<void> {
    loading.value = true
    try {
      const [items, stored] = await Promise.all([getBackgrounds(), getSetting(DEFAULT_KEY)])
      backgrounds.value = await Promise.all(items.map((item) => decorateBackground(item)))
      defaultChoice.value = validDefault(stored, backgrounds.value)
      confirmedDefault = defaultChoice.value
    } catch (error) {
      showFailure('加载失败: ', error)
    } finally {
      loading.value = false
    }
  }

  async function changeDefault(value: string): Promise<void> {
    const next = validDefault(value, backgrounds.value)
    const stored = storedDefault(next)
    defaultChoice.value = next
    defaultSaving.value = true
    try {
      await setSetting(DEFAULT_KEY, stored)
      confirmedDefault = next
      showSuccess(defaultSwitchedText(stored, backgrounds.value))
    } catch (error) {
      defaultChoice.value = confirmedDefault
      showFailure('默认背景保存失败: ', error)
    } finally {
      defaultSaving.value = false
    }
  }

  async function remove(row: BackgroundRow): Promise<void> {
    if (row.id === null) return
    if (!(await confirmWarning(deleteConfirmText(row.name), '确认删除'))) return
    try {
      await deleteBackground(row.id)
      showSuccess('删除成功')
      await load()
    } catch (error) {
      showFailure('删除失败: ', error)
    }
  }

  function start(): void {
    void loadEnvironmentMapOptions().then((list) => (environmentOptions.value = list))
    void load()
  }

  return { backgrounds, environmentOptions, defaultChoice, loading, defaultSaving, load, changeDefault, remove, start }
}
