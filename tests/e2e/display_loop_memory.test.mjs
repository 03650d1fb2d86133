// The display page's auto loop over more models than the scene caches: its GPU memory stays level
// from round to round. A file of its own, as its rounds take minutes on a busy machine.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { PNG_1X1, invokeHeadless, useApp, waitFor } from './lib/harness.mjs'
import { glbBox } from './lib/scene.mjs'
import { exhibitRecord } from './lib/exhibits.mjs'
import { PAGE_START } from './lib/display.mjs'

// More models than the scene's cache holds (three), each with a picture: every round of the loop
// loads some of them again, and must give back what it loaded the round before.
describe('display page auto loop over more models than the scene caches', () => {
  const MODELS = 6
  const ctx = useApp({
    async prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      for (let i = 0; i < MODELS; i++) {
        writeFileSync(join(dir, `m${i}.glb`), glbBox({ color: [0.1 * i, 0.5, 0.5], image: PNG_1X1 }))
        await invokeHeadless(h, 'save_exhibit', {
          item: exhibitRecord({ project_name: `m${i}`, model_path: `/sitepack/e2e/m${i}.glb`, sort_order: i }),
        })
      }
      await invokeHeadless(h, 'set_setting', { key: 'auto_loop', value: 'true' })
      await invokeHeadless(h, 'set_setting', { key: 'loop_time', value: '1' })
    },
  })

  test('each round holds as many textures and geometries as the one before, and a shown model keeps no decoded picture', async () => {
    await waitFor('the scene', () => ctx.s.execute(`return !!window.threeScene`), PAGE_START)
    // The renderer's counts once the first model is shown again, its neighbours preloaded.
    const rounds = []
    // The first model's picture as last seen while it was shown with no load running: its
    // textures go to the GPU with its first frame, and the decoded picture is closed then.
    let picture = null
    const end = Date.now() + 400000
    let counted = false
    while (rounds.length < 3 && Date.now() < end) {
      const now = await ctx.s.execute(`
        const sc = window.threeScene, path = sc.currentModelPath && sc.currentModelPath.value, model = sc.currentModel && sc.currentModel.value
        let picture = null
        if (model) model.traverse((n) => { if (n.isMesh && n.material.map) picture = n.material.map.source.data.width })
        return { path: path || '', idle: !(sc.pendingLoads && sc.pendingLoads.size), memory: { ...sc.renderer.info.memory }, full: sc.modelCache.size === sc.modelCache.capacity, picture }`)
      const first = now.path.endsWith('/m0.glb')
      if (first && now.idle) picture = now.picture
      // A round counts once the first model is shown again and drawn (its picture closed).
      if (!first) counted = false
      else if (!counted && now.idle && now.full && now.picture === 0) {
        rounds.push(now.memory)
        counted = true
      }
      await sleep(100)
    }
    assert.equal(rounds.length, 3, `rounds seen: ${JSON.stringify(rounds)}; the first model's picture last seen: ${picture}`)
    // Textures and geometries go up as a model is first drawn. A model kept each round would add
    // one of each; fewer geometries only mean a cached neighbour was given back before the count.
    for (const round of rounds.slice(1)) {
      assert.equal(round.textures, rounds[0].textures, JSON.stringify(rounds))
      assert.ok(round.geometries - rounds[0].geometries <= 1, JSON.stringify(rounds))
    }
    assert.equal(picture, 0, "the shown model's picture is closed once on the GPU")
  })
})
