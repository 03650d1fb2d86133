// What each phone command does on the display page. Every handler checks the payload values it
// uses itself; a command that does not apply in the current mode does nothing.
import type { Object3D } from 'three'
import { unref } from 'vue'
import { isObject } from '../../shared/base'
import { sameId, sideMenuItemOf, type ExhibitEntry } from '../navigation'
import { part, type DisplayContext } from '../state'
import { touchpadEnabled } from './displayState'

export const TOUCHPAD_RADIANS_PER_PX = 0.008

type Payload = Record<string, unknown>
type Handler = (ctx: DisplayContext, payload: Payload, routePath: string) => unknown

const blank = (v: unknown) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '')

/** The exhibit a phone chose: by id first, else (or when no id matched) by its exact project name. */
export function findExhibit(list: readonly ExhibitEntry[], exhibitId: unknown, projectName: unknown): number {
  if (!blank(exhibitId) && (typeof exhibitId === 'number' || typeof exhibitId === 'string')) {
    const byId = list.findIndex((e) => e.id !== null && sameId(e.id, exhibitId))
    if (byId >= 0) return byId
  }
  if (typeof projectName !== 'string' || !projectName.trim()) return -1
  const name = projectName.trim()
  return list.findIndex((e) => e.projectName === name)
}

const inFocus = (ctx: DisplayContext) => ctx.state.focus.active

export const REMOTE_COMMANDS: Record<string, Handler> = {
  select_exhibit: async (ctx, p) => {
    const i = findExhibit(ctx.state.exhibits, p.exhibitId, p.projectName)
    if (i < 0) throw new Error('未找到目标展品')
    await part(ctx, 'nav').showExhibit({ item: sideMenuItemOf(ctx.state.exhibits[i]), index: i })
  },
  next_exhibit: (ctx) => part(ctx, 'nav').stepExhibit(1),
  prev_exhibit: (ctx) => part(ctx, 'nav').stepExhibit(-1),
  open_catalog: (ctx) => part(ctx, 'catalogue').openCatalog(),
  toggle_intro: (ctx) => part(ctx, 'media').toggleIntroduction(),
  toggle_background_music: (ctx) => part(ctx, 'media').toggleBackgroundMusic(),
  toggle_auto_loop: (ctx) => part(ctx, 'loop').toggle(),
  toggle_contact: (ctx) => part(ctx, 'media').toggleContact(),
  activate_tpoint: (ctx, p) => {
    if (p.pointId === null || p.pointId === undefined || typeof p.pointId === 'object') return
    const point = ctx.state.annotatedPoints.find((x) => x.id === String(p.pointId))
    if (point) part(ctx, 'plus').enterFocus(point)
  },
  activate_plus_button: (ctx, p) => {
    const buttons = ctx.state.plusButtons
    const byIndex = typeof p.index === 'number' && Number.isInteger(p.index) && p.index >= 0
    const button = byIndex
      ? buttons[p.index as number]
      : p.label === null || p.label === undefined || typeof p.label === 'object'
        ? undefined
        : buttons.find((b) => b.label === String(p.label))
    if (button) return part(ctx, 'plus').showButtonVideo(button)
  },
  open_gallery: (ctx) => {
    if (ctx.state.gallery.items.length) part(ctx, 'media').openGallery(0)
  },
  next_gallery_image: (ctx) => part(ctx, 'media').nextGalleryItem(),
  prev_gallery_image: (ctx) => part(ctx, 'media').prevGalleryItem(),
  close_gallery: (ctx) => part(ctx, 'media').closeGallery(),
  play_focus_video: (ctx) => inFocus(ctx) && part(ctx, 'plus').playFocusVideo(),
  play_focus_audio: (ctx) => inFocus(ctx) && part(ctx, 'plus').playFocusAudio(),
  exit_focus: (ctx) => inFocus(ctx) && part(ctx, 'plus').exitFocus(),
  touchpad_drag: (ctx, p, routePath) => {
    const model = unref(ctx.scene?.currentModel) as Object3D | null | undefined
    if (!touchpadEnabled(ctx.state, routePath) || !model || !model.visible) return
    const dx = p.dx === undefined || p.dx === null ? 0 : p.dx
    if (typeof dx !== 'number' || !Number.isFinite(dx)) return
    part(ctx, 'loop').interrupt()
    ctx.scene?.setAutoRotateActive(false)
    model.rotation.y += TOUCHPAD_RADIANS_PER_PX * dx
  },
}

/** One phone command from the "remote-control:command" event. */
export async function handleRemoteCommand(ctx: DisplayContext, event: unknown, routePath: string): Promise<void> {
  if (!isObject(event) || typeof event.command_type !== 'string') {
    console.warn('[gpu_mode] 忽略格式错误的远控事件:', event)
    return
  }
  const type = event.command_type
  const payload = isObject(event.payload) ? event.payload : {}
  const handler = Object.hasOwn(REMOTE_COMMANDS, type) ? REMOTE_COMMANDS[type] : undefined
  if (!handler) {
    console.warn('[gpu_mode] 收到未知远控命令:', type, payload)
    return
  }
  try {
    await handler(ctx, payload, routePath)
  } catch (error) {
    console.error('[gpu_mode] 远控命令执行失败:', type, error)
  }
}
