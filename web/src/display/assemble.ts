// Builds the page's composables into one context, in the order they reach each other.
import { publishDisplayState } from './publish'
import type { DisplayContext } from './state'
import { useAutoLoop } from './useAutoLoop'
import { useBackgrounds } from './useBackgrounds'
import { useCatalogue, type CatalogueElements } from './useCatalogue'
import { useExhibitNavigation } from './useExhibitNavigation'
import { useExhibitVideo } from './useExhibitVideo'

export interface DisplayElements {
  videos(): (HTMLVideoElement | null)[]
  backgroundVideo(): HTMLVideoElement | null
  catalogue: CatalogueElements
}

export function assembleDisplay(ctx: DisplayContext, elements: DisplayElements) {
  const publish = () => publishDisplayState(ctx)
  ctx.parts.publish = publish
  const loop = (ctx.parts.loop = useAutoLoop(ctx))
  const video = (ctx.parts.video = useExhibitVideo(ctx, elements.videos))
  const backgrounds = (ctx.parts.backgrounds = useBackgrounds(ctx, elements.backgroundVideo))
  const nav = (ctx.parts.nav = useExhibitNavigation(ctx))
  const catalogue = (ctx.parts.catalogue = useCatalogue(ctx, elements.catalogue))
  return { publish, loop, video, backgrounds, nav, catalogue }
}
