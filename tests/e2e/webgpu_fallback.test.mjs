// The WebGPU path in the real program: its web view has no WebGPU, so a stored render mode of
// "gpu" ends on the WebGL scene with the fallback warning, and a demo exhibit is refused there.
import assert from 'node:assert/strict'
import { fileURLToPath } from 'node:url'
import { before, describe, test } from 'node:test'
import { appLogEntries, inPage, invokeHeadless, rejectionOf, useApp, waitFor } from './lib/harness.mjs'
import { bundleForPage } from './lib/scene.mjs'
import { exhibitRecord } from './lib/exhibits.mjs'

const FALLBACK_WARNING = '[useAdaptiveThreeScene] WebGPU 初始化失败，已回退到 WebGL 链路:'

const demoExhibit = exhibitRecord({
  project_name: 'demo_e2e',
  display_name: '粒子',
  item_type: 'demo_test',
  config_json: JSON.stringify({ demo_scene: 'particles' }),
})

describe('WebGPU fallback in the program', () => {
  let home, s, bundle
  const ctx = useApp({
    async prepare(h) {
      await invokeHeadless(h, 'set_setting', { key: 'render_mode', value: 'gpu' })
      await invokeHeadless(h, 'save_exhibit', { item: demoExhibit })
    },
  })
  const logEntries = () => appLogEntries(home)

  before(async () => {
    // The scene's public module, bundled the way the page bundles it; the page admits no
    // outside script, so the driver runs the text as the page's own.
    bundle = await bundleForPage(fileURLToPath(new URL('../../web/src/scene/index.ts', import.meta.url)))
    home = ctx.home
    s = ctx.s
    await s.execute(
      `const stage = document.createElement('div');
       stage.id = 'e2e-stage';
       stage.style.cssText = 'position:fixed;left:0;top:0;z-index:100000;width:480px;height:360px';
       const canvas = document.createElement('canvas');
       canvas.className = 'scene-canvas';
       canvas.style.cssText = 'width:100%;height:100%;display:block';
       stage.appendChild(canvas);
       document.body.appendChild(stage);
       ${bundle}
       ;window.pvqScene = pvqE2eBundle;
       return true`,
    )
  })

  test('render_mode "gpu" tries WebGPU, falls back to WebGL for good and says why', async () => {
    const r = await inPage(
      s,
      `const { useAdaptiveThreeScene, normalizeRenderMode } = window.pvqScene;
       const stored = await __PVQ__.invoke('get_setting', { key: 'render_mode' });
       const canvasRef = { value: document.querySelector('#e2e-stage canvas') };
       const first = canvasRef.value;
       const scene = useAdaptiveThreeScene(canvasRef, { preferredRenderMode: normalizeRenderMode(stored) });
       window.pvqE2eScene = scene;
       await scene.init();
       for (let i = 0; i < 3; i++) await new Promise((done) => requestAnimationFrame(done));
       const error = scene.lastWebGpuError;
       return {
         stored, preferred: scene.preferredRenderMode, mode: scene.activeMode, status: scene.webGpuStatus,
         error: error && error.message, swapped: canvasRef.value !== first,
         attached: document.querySelector('#e2e-stage canvas') === canvasRef.value,
         projection: scene.getFakeProjectionConfig(),
       }`,
    )
    assert.deepEqual([r.stored, r.preferred], ['gpu', 'gpu'])
    assert.deepEqual([r.mode, r.status, r.error], ['webgl', 'unsupported', 'WebGPU backend unavailable'])
    assert.deepEqual([r.swapped, r.attached], [true, true], 'the WebGL scene draws on a fresh canvas in the same place')
    assert.equal(r.projection, null, 'no contact projection on the WebGL path')

    const warning = await waitFor('the fallback warning in app.log', () =>
      logEntries().find((e) => e.level === 'WARN' && e.message.startsWith(FALLBACK_WARNING)),
    )
    assert.match(warning.message, /WebGPU backend unavailable/)

    // The status is final: the next model load does not try WebGPU again.
    const again = await inPage(
      s,
      `const scene = window.pvqE2eScene;
       await scene.init();
       return [scene.activeMode, scene.webGpuStatus]`,
    )
    assert.deepEqual(again, ['webgl', 'unsupported'])
    assert.equal(logEntries().filter((e) => e.message.startsWith(FALLBACK_WARNING)).length, 1)
  })

  test('a demo exhibit is refused on the WebGL path and nothing of it is shown', async () => {
    const { text } = await rejectionOf(
      s,
      `const exhibits = await __PVQ__.invoke('get_exhibits');
       const demo = exhibits.find((e) => e.item_type === 'demo_test');
       const name = JSON.parse(demo.config_json).demo_scene === 'particles' ? 'particles' : 'earth';
       return await window.pvqE2eScene.loadBuiltinDemoScene(name, {})`,
    )
    assert.equal(text, 'Builtin demo scenes require WebGPU mode')
    const state = await inPage(
      s,
      `const scene = window.pvqE2eScene;
       return [scene.activeMode, scene.currentAssetType.value, !!scene.scene.getObjectByName('BuiltinDemoParticles')]`,
    )
    assert.deepEqual(state, ['webgl', 'none', false])
  })
})
