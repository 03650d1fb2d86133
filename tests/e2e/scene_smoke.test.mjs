// Smoke test of the 3D scene in the real program: the adaptive scene, mounted the way the
// display page mounts it, shows a model from the sitepack through the local-file protocol.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { before, describe, test } from 'node:test'
import { appLogEntries, inPage, useApp, waitFor } from './lib/harness.mjs'
import { screenshot } from './lib/elements.mjs'
import { bundleForPage, decodePng, glbBox } from './lib/scene.mjs'

const STAGE = { width: 640, height: 480, background: [0x20, 0x40, 0xc0] }

describe('scene smoke', () => {
  let home, s, bundle, model
  const ctx = useApp({
    prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'exhibit_e2e')
      mkdirSync(dir, { recursive: true })
      model = join(dir, '展品 1.glb')
      writeFileSync(model, glbBox({ size: 1.5, color: [0.9, 0.1, 0.1] }))
    },
  })
  before(async () => {
    home = ctx.home
    s = ctx.s
    bundle = await bundleForPage(fileURLToPath(new URL('./lib/scene_entry.js', import.meta.url)))
  })

  test('a sitepack model shows on the WebGL path of the adaptive scene', async () => {
    // A stage over the page with a background of its own: the scene's canvas is transparent.
    await s.execute(
      `const stage = document.createElement('div');
       stage.id = 'e2e-stage';
       stage.style.cssText = 'position:fixed;left:0;top:0;z-index:100000;width:${STAGE.width}px;height:${STAGE.height}px;' +
                             'background:rgb(${STAGE.background.join(',')})';
       const canvas = document.createElement('canvas');
       canvas.className = 'scene-canvas';
       canvas.style.cssText = 'width:100%;height:100%;display:block';
       stage.appendChild(canvas);
       document.body.appendChild(stage);
       return true`,
    )
    await s.execute(`${bundle}\n;return true`)
    const r = await inPage(
      s,
      `const { useAdaptiveThreeScene } = window.pvqSceneModules;
       const canvasRef = { value: document.querySelector('#e2e-stage canvas') };
       const scene = useAdaptiveThreeScene(canvasRef, { preferredRenderMode: 'gpu', cameraSettings: { enableAutoRotate: false } });
       await scene.init();
       const url = __PVQ__.convertFileSrc(arguments[0]);
       const model = await scene.loadModel(url);
       for (let i = 0; i < 5; i++) await new Promise((done) => requestAnimationFrame(done));
       const centre = model.getWorldPosition(model.position.clone()).project(scene.camera);
       const rect = canvasRef.value.getBoundingClientRect();
       return { url, mode: scene.activeMode, status: scene.webGpuStatus, type: scene.currentAssetType.value,
                path: scene.currentModelPath.value, visible: model.visible, innerWidth,
                at: [rect.left + ((centre.x + 1) / 2) * rect.width, rect.top + ((1 - centre.y) / 2) * rect.height] }`,
      [model],
    )
    assert.match(r.url, /^asset:\/\/localhost\//)
    assert.deepEqual([r.mode, r.status, r.type, r.path, r.visible], ['webgl', 'unsupported', 'model', r.url, true])

    // What the screen shows: the stage's own colour where there is no model, the lit red box
    // where the model stands.
    const png = decodePng(await screenshot(s))
    const scale = png.width / r.innerWidth
    const corner = png.pixel(4 * scale, 4 * scale)
    const onModel = png.pixel(r.at[0] * scale, r.at[1] * scale)
    const distance = (p) => p.slice(0, 3).reduce((sum, v, i) => sum + Math.abs(v - STAGE.background[i]), 0)
    assert.ok(distance(corner) <= 12, `stage colour expected in the corner, got ${corner}`)
    assert.ok(distance(onModel) > 150, `the model expected at ${r.at}, got ${onModel}`)
    assert.ok(onModel[0] > onModel[1] && onModel[0] > onModel[2], `a red model expected, got ${onModel}`)

    // The scene's fallback warning reaches the program's log through the page's console forwarding.
    await waitFor('the fallback warning in app.log', () =>
      appLogEntries(home).some((e) => e.level === 'WARN' && e.message.startsWith('[useAdaptiveThreeScene] WebGPU 初始化失败，已回退到 WebGL 链路:')),
    )
  })
})
