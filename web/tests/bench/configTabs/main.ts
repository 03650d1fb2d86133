// One slider step in the configuration tabs on a large draft, to the next frame, against the same
// step of one slider over a bare reactive object. The page answers commands from a fake bridge.
import { createApp, defineComponent, h, nextTick, reactive } from 'vue'
import { ElSlider } from 'element-plus'
import ExhibitConfigTabs from '../../../src/features/exhibitConfig/ExhibitConfigTabs.vue'
import { getExhibitConfigDraft } from '../../../src/shared/exhibit-config'
import { createFakeBridge } from '../../support/fakeBridge'

const POINTS = 200
const BUTTONS = 50
const STEPS = 60

const bridge = createFakeBridge()
bridge.install()
const points: Record<string, unknown> = {}
for (let i = 1; i <= POINTS; i++)
  points[`Part${String(i).padStart(3, '0')}`] = { name: `标注点${i}`, info: `说明${i}`, screenPos: { x: 0.5, y: 0.3 } }
const buttons: Record<string, unknown> = {}
for (let i = 1; i <= BUTTONS; i++) buttons[`按钮${i}`] = { video: `v${i}.mp4`, mode: 'once' }
bridge.on('get_exhibit_config', { item_type: 'm3d', model_path: '/sitepack/m.glb', plus: true, plus_tpoints: points, buttons })
bridge.on('get_environment_maps', [])
bridge.on('list_assets', [])
bridge.on('list_asset_groups', [])

const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()))
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function time(step: (i: number) => void): Promise<number> {
  const samples: number[] = []
  for (let i = 0; i < STEPS; i++) {
    await frame()
    const t0 = performance.now()
    step(i)
    await nextTick()
    await frame()
    samples.push(performance.now() - t0)
  }
  return median(samples)
}

async function run() {
  const draft = getExhibitConfigDraft(1, { itemType: 'm3d' })
  await draft.ensureLoaded()
  draft.state.activeTab = 'model'
  createApp(ExhibitConfigTabs, { draft, visualEditorMode: true }).mount('#tabs')
  const bare = reactive({ value: 1 })
  createApp(
    defineComponent({
      render: () =>
        h(ElSlider, {
          modelValue: bare.value,
          min: 0.1,
          max: 5,
          step: 0.01,
          'onUpdate:modelValue': (v: number | number[]) => (bare.value = Array.isArray(v) ? v[0] : v),
        }),
    }),
  ).mount('#bare')
  await frame()
  await frame()
  const model = (draft.state.config as { model: { scale: number } }).model
  const stepTabs = () => time((i) => (model.scale = 1 + ((i % 50) + 1) / 100))
  const stepBare = () => time((i) => (bare.value = 1 + ((i % 50) + 1) / 100))
  // ?bareFirst: the runner swaps the order every round, so neither side always runs first.
  let tabs: number, plain: number
  if (new URLSearchParams(location.search).has('bareFirst')) {
    plain = await stepBare()
    tabs = await stepTabs()
  } else {
    tabs = await stepTabs()
    plain = await stepBare()
  }
  const { plus_tpoints: shownPoints, buttons: shownButtons } = draft.state.config as Record<string, object | undefined>
  return {
    tabs,
    plain,
    dirty: draft.state.dirty,
    points: Object.keys(shownPoints ?? {}).length,
    buttons: Object.keys(shownButtons ?? {}).length,
  }
}

;(window as unknown as { benchResult: Promise<unknown> }).benchResult = run()
