// Builds the page's composables into one context, in the order they reach each other.
import { useRemoteDisplay } from './publish'
import type { DisplayContext } from './state'
import { useAutoLoop } from './useAutoLoop'
import { useBackgrounds } from './useBackgrounds'
import { useCatalogue, type CatalogueElements } from './useCatalogue'
import { useExhibitNavigation } from './useExhibitNavigation'
import { useExhibitVideo } from './useExhibitVideo'
import { browserMedia, useMediaPanels, type MediaEnvironment } from './panels/useMediaPanels'
import { usePlusMode } from './plus/usePlusMode'
import { usePerfOverlays } from './perf/usePerfOverlays'

export interface DisplayElements {
  videos(): (HTMLVideoElement | null)[]
  backgroundVideo(): HTMLVideoElement | null
  catalogue: CatalogueElements
  media?: MediaEnvironment
  /** The route the page is shown on, for the phones. */
  routePath?: () => string
  closeSideMenu?: () => void
}

export function assembleDisplay(ctx: DisplayContext, elements: DisplayElements) {
  const remote = (ctx.parts.remote = useRemoteDisplay(ctx, elements.routePath))
  const publish = remote.publish
  ctx.parts.publish = publish
  const loop = (ctx.parts.loop = useAutoLoop(ctx))
  const video = (ctx.parts.video = useExhibitVideo(ctx, elements.videos))
  const backgrounds = (ctx.parts.backgrounds = useBackgrounds(ctx, elements.backgroundVideo))
  const nav = (ctx.parts.nav = useExhibitNavigation(ctx))
  const catalogue = (ctx.parts.catalogue = useCatalogue(ctx, elements.catalogue, elements.closeSideMenu))
  const plus = (ctx.parts.plus = usePlusMode(ctx))
  const media = (ctx.parts.media = useMediaPanels(ctx, elements.media ?? browserMedia))
  const perf = (ctx.parts.perf = usePerfOverlays(ctx))
  return { publish, remote, loop, video, backgrounds, nav, catalogue, plus, media, perf }
}
