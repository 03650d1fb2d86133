// The administration menu: index, label, icon and page, in display order. Pages that later work
// builds are stand-ins until then; each plugs in here by replacing its component.
import type { Component } from 'vue'
import { Box, Coin, FolderOpened, Menu, Picture, Setting, Sunny } from '@element-plus/icons-vue'
import AssetLibrary from './assets/AssetLibrary.vue'
import BackgroundManager from './backgrounds/BackgroundManager.vue'
import CatalogSettings from './catalog/CatalogSettings.vue'
import DataManager from './data/DataManager.vue'
import EnvironmentMapManager from './environmentMaps/EnvironmentMapManager.vue'
import ExhibitManager from './exhibits/ExhibitManager.vue'
import SystemSettings from './settings/SystemSettings.vue'

export interface AdminPage {
  index: string
  label: string
  icon: Component
  component: Component
}

export const ADMIN_PAGES: readonly AdminPage[] = [
  { index: 'exhibits', label: '展品管理', icon: Box, component: ExhibitManager },
  { index: 'assets', label: '资产库', icon: FolderOpened, component: AssetLibrary },
  { index: 'backgrounds', label: '背景管理', icon: Picture, component: BackgroundManager },
  { index: 'environment-maps', label: '环境光管理', icon: Sunny, component: EnvironmentMapManager },
  { index: 'settings', label: '系统设置', icon: Setting, component: SystemSettings },
  { index: 'catalog', label: '目录设置', icon: Menu, component: CatalogSettings },
  { index: 'data', label: '数据管理', icon: Coin, component: DataManager },
]

export const DEFAULT_ADMIN_PAGE = 'exhibits'
