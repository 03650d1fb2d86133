// What the root component does whatever page is shown: the phone pairing dialog, the device
// report cycle and the route-blocked display state. Only the main window does these: an editor
// window must neither block phone control nor report the device a second time.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, watch } from 'vue'
import type { Router } from 'vue-router'
import { isMainWindow, listen, type PvqUnlisten } from '../bridge'
import { approveRemoteControlRequest, getRemoteControlStatus, publishRemoteDisplayState, rejectRemoteControlRequest } from '../api/remoteControl'
import type { PendingPairingRequest } from '../api/types'
import { DeviceReporter } from './deviceReport'
import { MALFORMED, readPairingRequest, readStatus } from './remotePayloads'
import type { ControllerSeen } from './pairingDialog'
import { routeBlockedState } from './routeBlocked'

export const DISPLAY_ROUTE = '/main'
/** Time the display page gets to come up before a phone is given control. */
export const APPROVE_SETTLE_MS = 280
/** The answer buttons stay disabled this long whenever another request is shown, so that a
 * request swapped in just before the operator's click is not answered unseen. The time counts
 * from the dialog's render, not from the request's arrival: on a busy machine the two can be
 * far apart. */
export const ANSWER_HOLD_MS = 1000

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))
const ANSWERS = {
  approve_remote_control_request: approveRemoteControlRequest,
  reject_remote_control_request: rejectRemoteControlRequest,
}

export function useRootServices(router: Router) {
  const pending = shallowRef<PendingPairingRequest | null>(null)
  const controller = shallowRef<ControllerSeen | null>(null)
  const answering = ref(false)
  const holding = ref(false)
  let holdTimer: ReturnType<typeof setTimeout> | null = null
  const active = isMainWindow()
  const reporter = new DeviceReporter(isMainWindow)
  const unlisteners: PvqUnlisten[] = []
  let unmounted = false

  const dialogVisible = computed(() => active && !!pending.value?.request_id)
  const buttonsDisabled = computed(() => answering.value || holding.value)

  function clearHold() {
    if (holdTimer !== null) clearTimeout(holdTimer)
    holdTimer = null
  }

  watch(
    () => pending.value?.request_id || '',
    (id) => {
      clearHold()
      holding.value = !!id
      if (id) {
        holdTimer = setTimeout(() => {
          holdTimer = null
          holding.value = false
        }, ANSWER_HOLD_MS)
      }
    },
    { flush: 'post' },
  )

  async function publishIfBlocked(): Promise<void> {
    const path = router.currentRoute.value.path
    if (!active || path === DISPLAY_ROUTE) return
    try {
      await publishRemoteDisplayState(routeBlockedState(path))
    } catch (error) {
      console.warn('[App] 发布路由远控状态失败:', error)
    }
  }

  async function answer(command: keyof typeof ANSWERS, warning: string) {
    const requestId = pending.value?.request_id
    if (!requestId || answering.value || holding.value) return
    answering.value = true
    try {
      if (command === 'approve_remote_control_request' && router.currentRoute.value.path !== DISPLAY_ROUTE) {
        await router.replace(DISPLAY_ROUTE)
        await sleep(APPROVE_SETTLE_MS)
      }
      const answered = await ANSWERS[command](requestId)
      const read = readStatus(answered)
      if (read === MALFORMED) {
        console.warn('[App] 忽略无效的远控状态:', answered)
        pending.value = null
      } else {
        pending.value = read.pending
        controller.value = read.controller
      }
    } catch (error) {
      console.warn(warning, error)
    } finally {
      answering.value = false
    }
  }

  const approve = () => answer('approve_remote_control_request', '[App] 允许遥控失败:')
  const reject = () => answer('reject_remote_control_request', '[App] 拒绝遥控失败:')

  async function subscribe(event: string, handler: (payload: unknown) => void) {
    try {
      const stop = await listen<unknown>(event, (e) => handler(e.payload))
      if (unmounted) stop()
      else unlisteners.push(stop)
    } catch (error) {
      console.warn(`[App] 监听 ${event} 失败:`, error)
    }
  }

  onMounted(async () => {
    await router.isReady()
    if (active) {
      try {
        const read = readStatus(await getRemoteControlStatus())
        if (read !== MALFORMED) {
          pending.value = read.pending
          controller.value = read.controller
        }
      } catch (error) {
        console.warn('[App] 读取远控状态失败:', error)
      }
    }
    await reporter.prepare()
    if (!unmounted) reporter.startInterval()
    await publishIfBlocked()
    if (active && !unmounted) {
      await subscribe('remote-control:status', (payload) => {
        const read = readStatus(payload)
        if (read === MALFORMED) {
          console.warn('[App] 忽略无效的远控状态事件:', payload)
          return
        }
        pending.value = read.pending
        controller.value = read.controller
      })
      await subscribe('remote-control:pairing-request', (payload) => {
        const request = readPairingRequest(payload)
        if (request === MALFORMED) {
          console.warn('[App] 忽略无效的配对请求事件:', payload)
          return
        }
        pending.value = request
      })
    }
    if (!unmounted) await reporter.firstAttempt()
  })

  watch(
    () => router.currentRoute.value.fullPath,
    () => void publishIfBlocked(),
  )

  onBeforeUnmount(() => {
    unmounted = true
    clearHold()
    reporter.stop()
    for (const stop of unlisteners.splice(0)) stop()
  })

  return { pending, controller, answering, holding, buttonsDisabled, dialogVisible, approve, reject }
}
