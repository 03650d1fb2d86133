// The environment-map option list offered by the editors, fetched once per page.
import { getEnvironmentMaps } from '../api/media'
import { ENVIRONMENT_LIST_UPDATED_EVENT, fallbackEnvironmentMapOptions, toEnvironmentMapOption, type EnvironmentMapOption } from './environmentPaths'

let cached: Promise<EnvironmentMapOption[]> | null = null

export function loadEnvironmentMapOptions(force = false): Promise<EnvironmentMapOption[]> {
  if (cached && !force) return cached
  cached = (async () => {
    try {
      const records = await getEnvironmentMaps()
      return await Promise.all(records.map((r) => toEnvironmentMapOption(r)))
    } catch (error) {
      console.error('加载环境光列表失败:', error)
      return fallbackEnvironmentMapOptions()
    }
  })()
  return cached
}

export function resetEnvironmentMapOptions(): void {
  cached = null
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(ENVIRONMENT_LIST_UPDATED_EVENT))
}
