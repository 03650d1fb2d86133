// The display page's answers to the side menu: its entries and what each choice does.
import { computed } from 'vue'
import type { SideMenuItem } from '../navigation'
import { catalogueShown, part, type DisplayContext } from '../state'
import { sideMenuTopItems } from './topItems'

export function useSideMenu(ctx: DisplayContext, closeMenu: () => void) {
  const { state } = ctx
  const topItems = computed(() =>
    sideMenuTopItems({
      catalogAllowed: state.catalogEnabled && !state.editorMode,
      buttonsCoexist: state.buttonsCoexist,
      editorMode: state.editorMode,
      musicPath: state.music.path,
      contactUrl: state.contact.url,
    }),
  )
  const hight = computed(() => (catalogueShown(state) ? 26 : 12))

  function onTopSelect({ item }: { item: { action?: string } }): void {
    const media = part(ctx, 'media')
    const loop = part(ctx, 'loop')
    switch (item.action) {
      case 'catalog':
        return part(ctx, 'catalogue').openCatalog()
      case 'im':
        loop.interrupt()
        if (state.gallery.items.length) media.openGallery(0)
        return
      case 'jieshao':
        loop.interrupt()
        return void media.toggleIntroduction()
      case 'mloop':
        loop.toggle()
        return closeMenu()
      case 'bmusic':
        loop.interrupt()
        return void media.toggleBackgroundMusic()
      case 'addwc':
        loop.interrupt()
        return media.toggleContact()
    }
  }

  return {
    topItems,
    hight,
    onOpen: () => part(ctx, 'loop').interrupt(),
    onSelect: ({ item, index }: { item: SideMenuItem; index: number }) => void part(ctx, 'nav').showExhibit({ item, index }),
    onSelectAlt: ({ item }: { item: SideMenuItem }) => void part(ctx, 'backgrounds').chooseFromMenu(item),
    onTopSelect,
  }
}
