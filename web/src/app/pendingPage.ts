import { defineComponent, h } from 'vue'

/**
 * Stand-in for a page that later work builds: it shows only the page's name, so a route that is
 * not built yet is plain to see. Replace the route's (or menu entry's) component when the page exists.
 */
export function pendingPage(name: string, title: string) {
  return defineComponent({
    name,
    setup() {
      return () => h('div', { class: 'pending-page', 'data-pending-page': name }, title)
    },
  })
}
