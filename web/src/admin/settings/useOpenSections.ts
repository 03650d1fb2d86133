// Which sections of the settings page are open, kept in local storage between visits.
import { ref, watch } from 'vue'
import { openSectionsFrom, SECTIONS, SECTIONS_STORAGE_KEY } from './settingsRules'
import type { SectionName } from './settingsTable'

function initialSections(): SectionName[] {
  try {
    return openSectionsFrom(localStorage.getItem(SECTIONS_STORAGE_KEY))
  } catch (error) {
    console.warn('读取系统设置折叠状态失败:', error)
    return SECTIONS.map((s) => s.name)
  }
}

export function useOpenSections() {
  const open = ref<SectionName[]>(initialSections())
  watch(
    open,
    (names) => {
      try {
        localStorage.setItem(SECTIONS_STORAGE_KEY, JSON.stringify(names))
      } catch (error) {
        console.warn('保存系统设置折叠状态失败:', error)
      }
    },
    { deep: true },
  )
  return open
}
