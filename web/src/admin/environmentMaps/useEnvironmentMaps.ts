// The environment map list: every map with its counts, the source filter and search, the
// selection kept within what is shown, importing and deleting.
import { computed, ref, watch } from 'vue'
import { openDialog } from '../../bridge'
import { deleteEnvironmentMap, uploadEnvironmentMapFromPath } from '../../api/media'
import { confirmWarning, showFailure, showSuccess } from '../../shared/feedback'
import { loadEnvironmentMapOptions, resetEnvironmentMapOptions } from '../../scene/environmentOptions'
import type { EnvironmentMapOption } from '../../scene/environmentPaths'
import { chosenPaths } from '../../features/assetPicker/assetRules'
import {
  deleteConfirmText,
  environmentCounts,
  filterEnvironmentOptions,
  IMPORT_FILTERS,
  importEnvironmentMaps,
  selectionWithin,
  shownOption,
  type SourceFilter,
} from './environmentRules'

export function useEnvironmentMaps() {
  const options = ref<EnvironmentMapOption[]>([])
  const selected = ref('')
  const source = ref<SourceFilter>('all')
  const search = ref('')
  const loading = ref(false)
  const importing = ref(false)

  const counts = computed(() => environmentCounts(options.value))
  const filtered = computed(() => filterEnvironmentOptions(options.value, source.value, search.value))
  const shown = computed(() => shownOption(options.value, filtered.value, selected.value))

  watch(filtered, (list) => {
    selected.value = selectionWithin(list, selected.value)
  })

  async function load(): Promise<void> {
    loading.value = true
    try {
      options.value = await loadEnvironmentMapOptions(true)
      if (!options.value.some((o) => o.value === selected.value)) selected.value = options.value[0]?.value ?? ''
    } finally {
      loading.value = false
    }
  }

  async function importMaps(): Promise<void> {
    const paths = chosenPaths(await openDialog({ multiple: true, filters: IMPORT_FILTERS }))
    if (paths.length === 0) return
    importing.value = true
    try {
      const outcome = await importEnvironmentMaps(paths, (path) => uploadEnvironmentMapFromPath(path, null))
      // What was imported before a refusal is on disk: the lists everywhere must show it.
      resetEnvironmentMapOptions()
      await load()
      const last = outcome.imported.at(-1)
      if (last) selected.value = last.file_path.trim()
      if ('error' in outcome) {
        console.error('[EnvironmentMapManager] 导入环境光失败:', outcome.error)
        showFailure('导入失败: ', outcome.error)
      } else {
        showSuccess(`已导入 ${paths.length} 个环境光贴图`)
      }
    } finally {
      importing.value = false
    }
  }

  async function remove(option: EnvironmentMapOption | null): Promise<void> {
    if (!option || option.builtIn || option.id === null || option.id === undefined) return
    if (!(await confirmWarning(deleteConfirmText(option.label), '删除确认'))) return
    try {
      await deleteEnvironmentMap(option.id)
      resetEnvironmentMapOptions()
      await load()
      showSuccess('环境光已删除')
    } catch (error) {
      console.error('[EnvironmentMapManager] 删除环境光失败:', error)
      showFailure('删除失败: ', error)
    }
  }

  return { selected, source, search, loading, importing, counts, filtered, shown, load, importMaps, remove }
}
