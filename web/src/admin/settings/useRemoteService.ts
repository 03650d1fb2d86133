// The LAN remote-control service as the settings page shows and steers it.
import { onBeforeUnmount, ref } from 'vue'
import { listen, type PvqUnlisten } from '../../bridge'
import { disconnectRemoteController, getRemoteControlStatus, startRemoteControlService, stopRemoteControlService } from '../../api/remoteControl'
import type { RemoteControlStatus } from '../../api/types'
import { showFailure, showSuccess } from '../../shared/feedback'

export function useRemoteService() {
  const status = ref<RemoteControlStatus | null>(null)
  const busy = ref(false)
  let unlisten: PvqUnlisten | null = null
  let disposed = false

  async function refresh(): Promise<void> {
    try {
      status.value = await getRemoteControlStatus()
    } catch (error) {
      console.error('读取远控状态失败:', error)
    }
  }

  /** Starts (or restarts) the service when enabled, stops it otherwise; it reads the stored keys. */
  async function sync(enabled: boolean): Promise<void> {
    busy.value = true
    try {
      status.value = await (enabled ? startRemoteControlService() : stopRemoteControlService())
    } catch (error) {
      console.error('同步远控服务失败:', error)
      showFailure('远控服务同步失败: ', error)
      await refresh()
    } finally {
      busy.value = false
    }
  }

  async function disconnect(): Promise<void> {
    busy.value = true
    try {
      status.value = await disconnectRemoteController()
      showSuccess('已断开当前控制端')
    } catch (error) {
      showFailure('断开控制端失败: ', error)
    } finally {
      busy.value = false
    }
  }

  async function follow(): Promise<void> {
    const stop = await listen<RemoteControlStatus>('remote-control:status', (e) => (status.value = e.payload))
    if (disposed) stop()
    else unlisten = stop
  }

  onBeforeUnmount(() => {
    disposed = true
    unlisten?.()
    unlisten = null
  })

  return { status, busy, refresh, sync, disconnect, follow }
}
