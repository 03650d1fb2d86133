// Commands answered by the native core itself: start-up, settings and the program's window.
// None of them catches.
import { invoke } from '../bridge'

export function initApp(): Promise<null> {
  return invoke<null>('init_app')
}

export function getSetting(key: string): Promise<string | null> {
  return invoke<string | null>('get_setting', { key })
}

export function setSetting(key: string, value: string): Promise<null> {
  return invoke<null>('set_setting', { key, value })
}

export function isFullscreen(): Promise<boolean> {
  return invoke<boolean>('is_fullscreen')
}

export function setFullscreen(fullscreen: boolean): Promise<null> {
  return invoke<null>('set_fullscreen', { fullscreen })
}

export function exitApplication(): Promise<null> {
  return invoke<null>('exit_application')
}
