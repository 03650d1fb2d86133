// The FFmpeg and Blender panels: detection status, the chosen Blender program, the add-on.
import { ref, type Ref } from 'vue'
import { openDialog } from '../../bridge'
import { getBlenderStatus, getFfmpegStatus, installBlenderAddon } from '../../api/media'
import { alertBox, showError, showFailure, showSuccess, showWarning } from '../../shared/feedback'
import {
  addonInstalledMessage,
  BLENDER_PROGRAM,
  blenderFailure,
  blenderPanelOf,
  ffmpegFailure,
  ffmpegPanelOf,
  initialBlenderPanel,
  isBlenderExecutable,
  type BlenderPanel,
  type FfmpegPanel,
} from './settingsRules'

/** `blenderPath`: the page's `blender_manual_path` value, which the autosave stores. */
export function useToolPanels(blenderPath: Ref<string>) {
  const ffmpeg = ref<FfmpegPanel>({ exists: false, path: '', source: '', sourceLabel: '', sizeText: '' })
  const blender = ref<BlenderPanel>(initialBlenderPanel())
  const ffmpegBusy = ref(false)
  const blenderBusy = ref(false)
  const installing = ref(false)

  async function refreshFfmpeg(): Promise<void> {
    ffmpegBusy.value = true
    try {
      ffmpeg.value = ffmpegPanelOf(await getFfmpegStatus())
    } catch (error) {
      console.error('读取 FFmpeg 状态失败:', error)
      ffmpeg.value = ffmpegFailure(error)
    } finally {
      ffmpegBusy.value = false
    }
  }

  async function refreshBlender(): Promise<void> {
    blenderBusy.value = true
    try {
      blender.value = blenderPanelOf(await getBlenderStatus(blenderPath.value || null))
    } catch (error) {
      console.error('读取 Blender 状态失败:', error)
      blender.value = blenderFailure(error)
    } finally {
      blenderBusy.value = false
    }
  }

  async function chooseBlender(): Promise<void> {
    let chosen: unknown
    try {
      // Linux programs have no extension: every file is offered and the name is checked below.
      chosen = await openDialog({
        title: `选择 ${BLENDER_PROGRAM}`,
        multiple: false,
        directory: false,
        filters: [{ name: 'Blender 可执行文件', extensions: ['*'] }],
      })
    } catch (error) {
      console.error(`[SystemSettings] 选择 ${BLENDER_PROGRAM} 失败:`, error)
      showError(`选择 ${BLENDER_PROGRAM} 失败`)
      return
    }
    if (typeof chosen !== 'string' || !chosen) return
    if (!isBlenderExecutable(chosen)) {
      showWarning(`请选择 ${BLENDER_PROGRAM} 文件`)
      return
    }
    blenderPath.value = chosen
    await refreshBlender()
  }

  async function clearBlender(): Promise<void> {
    blenderPath.value = ''
    await refreshBlender()
  }

  async function installAddon(): Promise<void> {
    installing.value = true
    try {
      const result = await installBlenderAddon()
      showSuccess('Blender 插件已安装，请去 Blender 里手动启用')
      await alertBox(addonInstalledMessage(result?.blender_version), 'Blender 插件已安装', { confirmButtonText: '知道了' })
    } catch (error) {
      console.error('安装 Blender 插件失败:', error)
      showFailure('安装 Blender 插件失败: ', error)
    } finally {
      installing.value = false
    }
  }

  return { ffmpeg, blender, ffmpegBusy, blenderBusy, installing, refreshFfmpeg, refreshBlender, chooseBlender, clearBlender, installAddon }
}
