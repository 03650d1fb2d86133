// What the settings page shares with its sections: the edited values and the panels that act.
import { inject, type InjectionKey, type Ref } from 'vue'
import type { WebGpuProbe } from '../../scene/renderMode'
import type { SettingsValues } from './settingsTable'
import type { useRemoteService } from './useRemoteService'
import type { useToolPanels } from './useToolPanels'

export type MediaKey = 'header_image' | 'contact_image' | 'background_music'

export interface SettingsPage {
  values: SettingsValues
  probing: Ref<boolean>
  probe: Ref<WebGpuProbe | null>
  remote: ReturnType<typeof useRemoteService>
  tools: ReturnType<typeof useToolPanels>
  headerPreview: Ref<string>
  contactPreview: Ref<string>
  /** Opens the asset picker; the picked path goes to `values[key]`. */
  choose(key: MediaKey, fileType: 'image' | 'audio', title: string): void
}

export const SETTINGS_PAGE: InjectionKey<SettingsPage> = Symbol('settings-page')

export function useSettingsPage(): SettingsPage {
  const page = inject(SETTINGS_PAGE)
  if (!page) throw new Error('settings section outside SystemSettings')
  return page
}
