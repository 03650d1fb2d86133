// What the environment-map manager derives from the option list: counts, the filtered list, the
// shown map, and the import loop.
import type { EnvironmentMap } from '../../api/types'
import type { EnvironmentMapOption } from '../../scene/environmentPaths'

export type SourceFilter = 'all' | 'builtin' | 'custom'

export const IMPORT_FILTERS = [{ name: '环境光贴图', extensions: ['hdr', 'exr', 'jpg', 'jpeg', 'png'] }]

export function environmentCounts(options: readonly EnvironmentMapOption[]): { builtIn: number; custom: number } {
  const builtIn = options.filter((o) => o.builtIn).length
  return { builtIn, custom: options.length - builtIn }
}

function matchesSearch(option: EnvironmentMapOption, needle: string): boolean {
  return [option.label, option.value, option.original_name, option.name].some(
    (field) => typeof field === 'string' && field !== '' && field.toLowerCase().includes(needle),
  )
}

export function filterEnvironmentOptions(options: readonly EnvironmentMapOption[], source: SourceFilter, search: string): EnvironmentMapOption[] {
  const needle = search.trim().toLowerCase()
  return options.filter((o) => {
    if (source === 'builtin' && !o.builtIn) return false
    if (source === 'custom' && o.builtIn) return false
    return !needle || matchesSearch(o, needle)
  })
}

/** The selection kept when the filtered list changes: empty for an empty list, else a listed one. */
export function selectionWithin(filtered: readonly EnvironmentMapOption[], selected: string): string {
  if (filtered.length === 0) return ''
  return filtered.some((o) => o.value === selected) ? selected : filtered[0].value
}

export function shownOption(
  options: readonly EnvironmentMapOption[],
  filtered: readonly EnvironmentMapOption[],
  selected: string,
): EnvironmentMapOption | null {
  return options.find((o) => o.value === selected) ?? filtered[0] ?? null
}

export const formatLabel = (option: Pick<EnvironmentMapOption, 'format'> | null | undefined): string =>
  (typeof option?.format === 'string' && option.format.trim() ? option.format.trim() : 'hdr').toUpperCase()

export const deleteConfirmText = (label: string): string => `确定删除环境光 "${label}"？删除后所有引用它的 HDR 选择会失效。`

export interface ImportOutcome {
  /** Every map the core accepted, in order. */
  imported: EnvironmentMap[]
  /** The refusal that stopped the loop, when one did. */
  error?: unknown
}

/** Uploads the chosen files one after another; the first refusal stops the rest. */
export async function importEnvironmentMaps(paths: readonly string[], upload: (path: string) => Promise<EnvironmentMap>): Promise<ImportOutcome> {
  const imported: EnvironmentMap[] = []
  for (const path of paths) {
    try {
      imported.push(await upload(path))
    } catch (error) {
      return { imported, error }
    }
  }
  return { imported }
}
