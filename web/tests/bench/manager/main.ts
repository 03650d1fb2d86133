// Bench page: the exhibit manager's first render of 1,000 exhibits against a bare table of the
// same rows and cells, both fed by the same fake bridge, in one page.
import { createApp, defineComponent, h, onMounted, ref, type Component } from 'vue'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import { createMemoryHistory, createRouter } from 'vue-router'
import ExhibitManager from '../../../src/admin/exhibits/ExhibitManager.vue'
import { getExhibits } from '../../../src/api/commands'
import type { ExhibitItem } from '../../../src/api/types'
import { exhibitItem } from '../../support/exhibits'
import { createFakeBridge } from '../../support/fakeBridge'

const COUNT = 1000
const TYPES = ['m3d', 'vd', 'demo_test', 'gaussian_test']
const rows = Array.from({ length: COUNT }, (_, i) =>
  exhibitItem(i + 1, { description: `第 ${i + 1} 件展品的描述文字`, item_type: TYPES[i % 4], is_default: i === 0 ? 1 : 0 }),
)

const bridge = createFakeBridge()
bridge.on('get_exhibits', () => structuredClone(rows))
bridge.install()

// The same cells as the manager's row, as plain elements.
const BareTable = defineComponent({
  setup() {
    const list = ref<ExhibitItem[]>([])
    onMounted(async () => (list.value = await getExhibits()))
    return () =>
      h('table', { class: 'bare' }, [
        h(
          'tbody',
          list.value.map((row, i) =>
            h('tr', { key: row.id ?? i }, [
              h('td', [String(i + 1), h('button', { disabled: i === 0 }, '上移'), h('button', { disabled: i === COUNT - 1 }, '下移')]),
              h('td', h('div', '无预览')),
              h('td', [h('span', row.project_name), h('span', row.item_type)]),
              h('td', row.description ?? ''),
              h('td', h('input', { type: 'checkbox', checked: row.is_default === 1, disabled: row.is_default === 1 })),
              h('td', h('input', { type: 'checkbox', checked: row.include_in_loop === 1 })),
              h('td', h('input', { type: 'checkbox', checked: row.is_enabled === 1 })),
              h('td', [h('button', '编辑'), h('button', '配置'), h('button', '删除')]),
            ]),
          ),
        ),
      ])
  },
})

const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()))

/**
 * Mount to the list shown and the next frame painted: every row for the bare table; for the
 * manager, which renders only the rows on screen, until the whole list has arrived and its rows
 * on screen are there.
 */
async function firstRender(component: Component, rowSelector: string, windowed: boolean): Promise<number> {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { render: () => null } }] })
  const t0 = performance.now()
  const app = createApp(component)
  app.use(ElementPlus)
  app.use(router)
  app.mount(host)
  const shown = () => {
    const found = host.querySelectorAll(rowSelector)
    if (!windowed) return found.length >= COUNT
    // Rows on screen, and padding standing for the rest of the 1,000 (the whole list arrived).
    const table = host.querySelector<HTMLElement>('.exhibit-table')
    return found.length > 0 && !!table && parseFloat(table.style.getPropertyValue('--rows-after')) > 0
  }
  while (!shown()) await new Promise((done) => setTimeout(done, 0))
  await frame()
  const ms = performance.now() - t0
  app.unmount()
  host.remove()
  return ms
}

declare global {
  interface Window {
    benchResult: Promise<{ ms: number; rows: number }>
  }
}

// One contender per page load (`?run=manager` or `?run=bare`): the runner gives each a fresh page.
window.benchResult = (async () => {
  const manager = new URLSearchParams(location.search).get('run') === 'manager'
  const ms = manager
    ? await firstRender(ExhibitManager, '.exhibit-table .el-table__body-wrapper tbody tr', true)
    : await firstRender(BareTable, 'table.bare tbody tr', false)
  return { ms, rows: rows.length }
})()
