// Browser tests of the WebGPU display scene in headless chromium on its software adapter.
// The frames are read from the render target the test page puts in place of the canvas.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve, testKit } from '../../browser/harness.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const { test, assert, near, eq, finish } = testKit()

// The earth textures come from the page's public folder, as the program serves them.
const extra = {}
for (const name of ['earth_day_4096.jpg', 'earth_night_4096.jpg', 'earth_bump_roughness_clouds_4096.jpg'])
  extra[`/demo/earth/${name}`] = { type: 'image/jpeg', body: readFileSync(new URL(`../../../public/demo/earth/${name}`, import.meta.url)) }

const root = await buildPage(here)
const { server, origin } = await serve(root, extra)
const { context, close } = await launch({ graphics: 'webgpu' })
const page = await context.newPage()
const logs = []
page.on('console', (m) => logs.push(m.text()))
page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`))

// Frame statistics computed in the page: corner pixels, opaque and clear pixel counts, and the
// mean colour of the opaque ones.
const frameStats = () =>
  page.evaluate(async () => {
    const f = await sceneTest.readFrame()
    const at = (x, y) => [...f.data.slice((y * f.width + x) * 4, (y * f.width + x) * 4 + 4)]
    let opaque = 0
    let clear = 0
    const sum = [0, 0, 0]
    for (let i = 0; i < f.data.length; i += 4) {
      if (f.data[i + 3] === 255) {
        opaque++
        for (let c = 0; c < 3; c++) sum[c] += f.data[i + c]
      }
      if (f.data[i + 3] === 0) clear++
    }
    const total = f.width * f.height
    return {
      corners: [at(1, 1), at(f.width - 2, 1), at(1, f.height - 2), at(f.width - 2, f.height - 2)],
      opaque: opaque / total,
      clear: clear / total,
      mean: sum.map((v) => (opaque ? v / opaque : 0)),
    }
  })

try {
  await page.goto(`${origin}/`)
  await page.evaluate(() => window.sceneReady)
  const urls = await page.evaluate(() => sceneTest.publishFixtures())

  await test('a model renders on WebGPU through the pipeline and the output keeps its alpha', async () => {
    const s = await page.evaluate(async (u) => {
      const m = await threeScene.loadModel(u.model0)
      await sceneTest.nextFrames(4)
      const gpu = sceneTest.gpuScene()
      const r = threeScene.renderer
      return {
        mode: threeScene.activeMode,
        status: threeScene.webGpuStatus,
        error: threeScene.lastWebGpuError,
        backend: r.backend.isWebGPUBackend === true,
        type: threeScene.currentAssetType.value,
        visible: m.visible,
        toneMapping: [r.toneMapping, sceneTest.constants.NeutralToneMapping, r.toneMappingExposure],
        clearAlpha: r.getClearAlpha(),
        shadows: [r.shadowMap.enabled, gpu.scene.getObjectsByProperty('isDirectionalLight', true).map((l) => [l.intensity, l.castShadow])],
        meshShadows: (() => {
          const out = []
          m.traverse((n) => n.isMesh && out.push(n.castShadow && n.receiveShadow))
          return out
        })(),
        nulls: [threeScene.composer, threeScene.bloomPass, threeScene.saoPass, gpu.gaussianPendingLoads],
        canvasStyle: ['width', 'height', 'display'].map((k) => threeScene.canvas.style[k]),
      }
    }, urls)
    eq([s.mode, s.status, s.error, s.backend, s.type, s.visible], ['webgpu', 'supported', null, true, 'model', true], 'path')
    eq(s.toneMapping, [s.toneMapping[1], s.toneMapping[1], 1.05], 'neutral tone mapping at the quality exposure')
    eq(
      [s.clearAlpha, s.shadows],
      [
        0,
        [
          true,
          [
            [0.84, true],
            [0.46, false],
          ],
        ],
      ],
      'lights and clear alpha',
    )
    eq(s.meshShadows, [true, true, true], 'mesh shadows')
    eq(s.nulls, [null, null, null, null], 'WebGL-only properties')
    eq(s.canvasStyle, ['100%', '100%', 'block'], 'canvas style')
    const f = await frameStats()
    assert(
      f.corners.every((p) => p[3] === 0),
      `corners stay transparent: ${JSON.stringify(f.corners)}`,
    )
    assert(f.opaque > 0.005 && f.clear > 0.5, `model drawn over a clear frame: ${JSON.stringify(f)}`)
    assert(f.mean[0] > 40, `the model's red texture shows: ${f.mean}`)
  })

  await test('contact projection settings: defaults, copies, accepted and ignored values', async () => {
    const s = await page.evaluate(async () => {
      const plane = () => threeScene.scene.getObjectByName('FakeContactProjection')
      const model = await threeScene.loadModel(await sceneTest.staticGlbUrl())
      model.rotation.y = 0.6
      const out = {}
      out.defaults = threeScene.getFakeProjectionConfig()
      await sceneTest.nextFrames(2)
      out.hiddenByDefault = plane().visible
      const copy = threeScene.setFakeProjectionConfig({ enabled: true })
      copy.opacity = 0
      await sceneTest.nextFrames(2)
      const p = plane()
      const xAxis = new p.position.constructor(1, 0, 0).applyQuaternion(p.quaternion)
      out.shown = [p.visible, p.scale.x, p.scale.y, +p.position.y.toFixed(4), +Math.atan2(-xAxis.z, xAxis.x).toFixed(4), p.material.opacity]
      out.afterCopyChange = threeScene.getFakeProjectionConfig().opacity
      out.numericText = threeScene.setFakeProjectionConfig({ opacity: '0.3' }).opacity
      out.badText = threeScene.setFakeProjectionConfig({ opacity: 'abc' }).opacity
      out.unknown = 'bogus' in threeScene.setFakeProjectionConfig({ bogus: 7 })
      out.textureEdge = (threeScene.setFakeProjectionConfig({ textureSize: 100 }), p.material.map.image.width)
      const helper = threeScene.setFakeProjectionConfig({ debugHelperVisible: true })
      out.helper = [helper.debugHelperVisible, p.children.map((l) => [l.visible, l.material.opacity])]
      threeScene.setFakeProjectionConfig({ useFixedSize: false, widthMultiplier: 2 })
      const free = p.scale.x
      model.scale.multiplyScalar(1.5)
      await sceneTest.nextFrames(2)
      out.zoomed = +(p.scale.x / free).toFixed(4)
      model.scale.divideScalar(1.5)
      out.reset = threeScene.resetFakeProjectionConfig()
      await sceneTest.nextFrames(1)
      out.hiddenAfterReset = p.visible
      model.rotation.y = 0
      return out
    })
    eq(
      [s.defaults.enabled, s.defaults.textureSize, s.defaults.opacity, s.defaults.maxWidth, s.defaults.debugHelperOpacity],
      [false, 1024, 0.56, 11.52, 0.95],
      'defaults',
    )
    eq(s.hiddenByDefault, false, 'hidden by default')
    eq(s.shown, [true, 7.4, 5.4, -4.88, 0.6, 0.56], 'fixed size under the model, turned with it')
    eq([s.afterCopyChange, s.numericText, s.badText, s.unknown, s.textureEdge], [0.56, 0.3, 0.3, false, 256], 'setter rules')
    eq(
      s.helper,
      [
        true,
        [
          [true, 0.95],
          [true, 0.95],
        ],
      ],
      'debug helper',
    )
    eq(s.zoomed, 1.5, 'zoom widens a free-size projection')
    eq([s.reset.enabled, s.reset.opacity, s.reset.useFixedSize, s.hiddenAfterReset], [false, 0.56, true, false], 'reset')
  })

  await test('switching exhibits rebuilds the pipeline; only the SSR and denoise switches rebuild it otherwise', async () => {
    const s = await page.evaluate(async (u) => {
      await threeScene.loadModel(u.model0)
      const gpu = sceneTest.gpuScene()
      const q = { ...threeScene.renderQuality.value }
      const shape = () => {
        const p = gpu.displayPipeline
        return { p, ssr: p.hasSsr, denoise: p.hasDenoise, traa: p.hasTraa }
      }
      const first = shape()
      threeScene.applyRenderQuality({ ...q, exposure: 1.3, giIntensity: 2.5, traaMaxVelocityLength: 64 })
      const tuned = shape()
      const params = [gpu.renderer.toneMappingExposure, tuned.p.nodes.gi.giIntensity.value, tuned.p.nodes.traa.maxVelocityLength]
      threeScene.applyRenderQuality({ ...q, ssrEnabled: true, ssrOpacity: 0.4 })
      const withSsr = shape()
      await sceneTest.nextFrames(3)
      const ssrIntensity = withSsr.p.nodes.ssr.intensity.value
      threeScene.applyRenderQuality({ ...q, ssrEnabled: true, denoiseEnabled: false })
      const noDenoise = shape()
      await sceneTest.nextFrames(3)
      threeScene.applyRenderQuality(q)
      const back = shape()
      threeScene.resetForExhibitSwitch()
      const switched = shape()
      await sceneTest.nextFrames(3)
      return {
        flags: [first, withSsr, noDenoise, back].map((x) => [x.ssr, x.denoise, x.traa]),
        same: [tuned.p === first.p, withSsr.p === tuned.p, noDenoise.p === withSsr.p, back.p === noDenoise.p, switched.p === back.p],
        params,
        ssrIntensity,
        hiddenAfterSwitch: threeScene.scene.getObjectByName('FakeContactProjection').visible,
      }
    }, urls)
    eq(
      s.flags,
      [
        [false, true, true],
        [true, true, true],
        [true, false, true],
        [false, true, true],
      ],
      'pipeline shapes',
    )
    eq(s.same, [true, false, false, false, false], 'rebuilds')
    eq([s.params, s.ssrIntensity], [[1.3, 2.5, 64], 0.4], 'parameters set without a rebuild')
    const f = await frameStats()
    assert(f.opaque > 0.005 && f.corners.every((p) => p[3] === 0), `frames still drawn after the rebuilds: ${JSON.stringify(f)}`)
  })

  await test('frame callbacks run a second time inside the pipeline with the jittered camera and no time', async () => {
    const s = await page.evaluate(async (u) => {
      await threeScene.loadModel(u.model0)
      const calls = []
      const cb = (dt) => calls.push([dt, threeScene.camera.projectionMatrix.elements[8] !== 0])
      threeScene.addFrameCallback(cb)
      await sceneTest.nextFrames(6)
      threeScene.removeFrameCallback(cb)
      const count = calls.length
      await sceneTest.nextFrames(2)
      return { calls, count, after: calls.length }
    }, urls)
    const firsts = s.calls.filter((_, i) => i % 2 === 0)
    const seconds = s.calls.filter((_, i) => i % 2 === 1)
    assert(s.calls.length >= 8 && s.calls.length % 2 === 0, `pairs per frame: ${JSON.stringify(s.calls)}`)
    assert(
      firsts.every(([dt, jittered]) => dt > 0 && !jittered),
      `first runs carry the frame time on the plain camera: ${JSON.stringify(firsts)}`,
    )
    assert(
      seconds.every(([dt, jittered]) => dt === 0 && jittered),
      `second runs see the jitter and no time: ${JSON.stringify(seconds)}`,
    )
    eq(s.after, s.count, 'removed callbacks stay removed')
  })

  await test('both demo scenes draw directly on an opaque black canvas without model lighting', async () => {
    const out = {}
    for (const name of ['earth', 'particles']) {
      out[name] = await page.evaluate(async (name) => {
        threeScene.setFakeProjectionConfig({ enabled: true })
        await threeScene.setBackgroundMedia({ type: 'image', src: sceneTest.imageUrl(64, 64) })
        const result = await threeScene.loadBuiltinDemoScene(name)
        await sceneTest.nextFrames(4)
        const gpu = sceneTest.gpuScene()
        const r = threeScene.renderer
        const c = threeScene.controls
        return {
          key: result.sceneKey,
          presentation: result.presentation,
          type: threeScene.currentAssetType.value,
          model: [threeScene.currentModel.value, threeScene.currentModelPath.value],
          renderer: [r.toneMapping === sceneTest.constants.NoToneMapping, r.toneMappingExposure, r.shadowMap.enabled, r.getClearAlpha()],
          scene: [gpu.scene.environment, gpu.scene.environmentIntensity, gpu.scene.background],
          lights: gpu.scene
            .getObjectsByProperty('isDirectionalLight', true)
            .filter((l) => !l.parent.name.startsWith('BuiltinDemo'))
            .map((l) => l.intensity),
          planes: [gpu.scene.getObjectByName('FakeContactProjection').visible, gpu.backgroundPlane.visible],
          camera: [threeScene.camera.fov, c.enableRotate, c.minDistance, c.maxDistance],
        }
      }, name)
      out[name].frame = await frameStats()
    }
    for (const [name, s] of Object.entries(out)) {
      eq([s.key, s.type, s.model], [name, 'demo', [null, null]], `${name} shown`)
      eq(s.presentation, { useDirectRender: true, clearColor: 0, clearAlpha: 1 }, `${name} presentation`)
      eq(s.renderer, [true, 1, false, 1], `${name} renderer`)
      eq(s.scene, [null, 0, null], `${name} no environment`)
      eq(s.lights, [0, 0], `${name} key and fill off`)
      eq(s.planes, [false, false], `${name} no projection or background media`)
      eq(s.camera, [25, true, 0.1, 50], `${name} presentation orbit`)
      assert(s.frame.opaque === 1, `${name} frame is opaque: ${JSON.stringify(s.frame)}`)
      assert(
        s.frame.corners.every((p) => p[0] + p[1] + p[2] < 8),
        `${name} background is black: ${JSON.stringify(s.frame.corners)}`,
      )
    }
    assert(out.earth.frame.mean[2] > 10, `the globe shows: ${out.earth.frame.mean}`)
    assert(
      out.particles.frame.mean.some((v) => v > 3),
      `the particles show: ${out.particles.frame.mean}`,
    )
  })

  await test('the particle simulation wraps positions leaving the box to the other side', async () => {
    const s = await page.evaluate(async () => {
      await threeScene.loadBuiltinDemoScene('particles')
      const sprites = threeScene.scene.getObjectByName('BuiltinDemoParticlesSprites')
      const attribute = sprites.material.positionNode.value
      const r = threeScene.renderer
      const before = new Float32Array(await r.getArrayBufferAsync(attribute))
      const stride = before.length / sprites.count
      let inside = true
      let seeded = 0
      for (let i = 0; i < before.length; i += stride) {
        for (let c = 0; c < 3; c++) inside &&= Math.abs(before[i + c]) <= 4
        if (Math.abs(before[i]) <= 2.55 && Math.abs(before[i + 1]) <= 0.15 && Math.abs(before[i + 2]) <= 2.55) seeded++
      }
      sceneTest.placeParticle(0, [4.2, 0, 0])
      sceneTest.placeParticle(1, [-4.3, 1, 4.25])
      await sceneTest.nextFrames(1)
      const after = new Float32Array(await r.getArrayBufferAsync(attribute))
      return { count: sprites.count, inside, seeded: seeded / sprites.count, p0: [...after.slice(0, 3)], p1: [...after.slice(stride, stride + 3)] }
    })
    eq([s.count, s.inside], [262144, true], 'all particles inside the box')
    assert(s.seeded > 0.9, `particles start in the flat 5 x 0.2 x 5 slab: ${s.seeded}`)
    assert(near(s.p0[0], -3.8, 0.05) && near(s.p0[1], 0, 0.05), `x = 4.2 re-enters at -3.8: ${s.p0}`)
    assert(near(s.p1[0], 3.7, 0.05) && near(s.p1[2], -3.75, 0.05), `both faces wrap: ${s.p1}`)
  })

  await test('leaving a demo for a model restores the orbit controller and the transparent output', async () => {
    const s = await page.evaluate(async (u) => {
      await threeScene.setBackgroundMedia(null)
      threeScene.resetFakeProjectionConfig()
      await threeScene.loadModel(u.model1)
      await sceneTest.nextFrames(3)
      const c = threeScene.controls
      const gpu = sceneTest.gpuScene()
      return {
        type: threeScene.currentAssetType.value,
        demoGroups: ['BuiltinDemoEarth', 'BuiltinDemoParticles'].map((n) => !!threeScene.scene.getObjectByName(n)),
        controls: [c.enableRotate, +c.minPolarAngle.toFixed(4), +c.maxPolarAngle.toFixed(4)],
        lens: [threeScene.camera.fov, threeScene.camera.near, threeScene.camera.far],
        presentation: gpu.demoPresentation,
        clearAlpha: threeScene.renderer.getClearAlpha(),
        environment: !!gpu.scene.environment,
      }
    }, urls)
    eq([s.type, s.demoGroups, s.presentation, s.clearAlpha, s.environment], ['model', [false, false], null, 0, true], 'model again')
    eq(s.controls, [false, 1.3963, 1.3963], 'fixed elevation, no free orbit')
    eq(s.lens, [50, 0.1, 100], 'home lens')
    const f = await frameStats()
    assert(
      f.corners.every((p) => p[3] === 0),
      `transparent again: ${JSON.stringify(f.corners)}`,
    )
  })

  await test('only the latest of a model load and a demo load on the scene takes effect', async () => {
    const s = await page.evaluate(async (u) => {
      const gpu = sceneTest.gpuScene()
      const pendingModel = gpu.loadModel(u.model2 + '?slow', { forceReload: true })
      const demo = await gpu.loadBuiltinDemoScene('particles')
      const model = await pendingModel
      const afterDemo = [gpu.currentAssetType.value, model.visible, demo.sceneKey, gpu.currentModel.value]
      const pendingDemo = gpu.loadBuiltinDemoScene('earth')
      const shown = await gpu.loadModel(u.model3)
      const overtaken = await pendingDemo
      await sceneTest.nextFrames(2)
      const groups = ['BuiltinDemoEarth', 'BuiltinDemoParticles'].map((n) => !!gpu.scene.getObjectByName(n))
      return { afterDemo, afterModel: [gpu.currentAssetType.value, shown.visible, gpu.currentModel.value === shown, groups, overtaken] }
    }, urls)
    eq(s.afterDemo, ['demo', false, 'particles', null], 'a model overtaken by a demo is not shown')
    eq(s.afterModel, ['model', true, true, [false, false], null], 'a demo overtaken by a model is not shown')
  })

  await test('background images cover the view inside the scene and go away again', async () => {
    const s = await page.evaluate(async () => {
      const gpu = sceneTest.gpuScene()
      const plane = gpu.backgroundPlane
      const cam = threeScene.camera
      const fits = []
      for (const [w, h] of [
        [400, 100],
        [100, 400],
      ]) {
        const media = { type: 'image', src: sceneTest.imageUrl(w, h) }
        const answer = await threeScene.setBackgroundMedia(media)
        await sceneTest.nextFrames(2)
        const d = -plane.position.z
        const viewH = 2 * Math.tan((cam.fov * Math.PI) / 360) * d
        fits.push([
          answer === media,
          plane.visible,
          +d.toFixed(3),
          +(plane.scale.x / viewH).toFixed(4),
          +(plane.scale.y / viewH).toFixed(4),
          gpu.scene.backgroundBlurriness,
        ])
      }
      const covered = await sceneTest.readPixels([
        [0.02, 0.02],
        [0.98, 0.98],
      ])
      let failure = null
      await threeScene.setBackgroundMedia({ type: 'image', src: '/fixtures/missing.png' }).catch((e) => (failure = !!e))
      await threeScene.setBackgroundMedia(null)
      await sceneTest.nextFrames(2)
      return { fits, covered, failure, hidden: !plane.visible, aspect: +cam.aspect.toFixed(4) }
    })
    eq(
      s.fits,
      [
        [true, true, 88, 4, 1, 0],
        [true, true, 88, 1.3333, 5.3333, 0],
      ],
      'cover fit of a wide and a tall image',
    )
    assert(
      s.covered.every((p) => p[3] === 255 && p[1] > p[0]),
      `the image fills the corners: ${JSON.stringify(s.covered)}`,
    )
    eq([s.failure, s.hidden], [true, true], 'a missing image rejects; no media hides the plane')
    const f = await frameStats()
    assert(
      f.corners.every((p) => p[3] === 0),
      `transparent without media: ${JSON.stringify(f.corners)}`,
    )
  })

  await test('background videos: a frame-less element waits, a newer call wins, a failing one leaves no media', async () => {
    const before = logs.length
    const s = await page.evaluate(async () => {
      const gpu = sceneTest.gpuScene()
      const plane = gpu.backgroundPlane
      const source = document.createElement('canvas')
      source.width = 160
      source.height = 40
      const paint = () => {
        const ctx = source.getContext('2d')
        ctx.fillStyle = '#c08020'
        ctx.fillRect(0, 0, 160, 40)
      }
      paint()
      const video = document.createElement('video')
      video.muted = true
      const waiting = threeScene.setBackgroundMedia({ type: 'video', element: video })
      const whileWaiting = [plane.visible, plane.material.map]
      const image = { type: 'image', src: sceneTest.imageUrl(50, 50) }
      await threeScene.setBackgroundMedia(image)
      const imageTexture = plane.material.map
      video.srcObject = source.captureStream(30)
      const timer = setInterval(paint, 30)
      await video.play()
      const stale = await waiting
      await sceneTest.nextFrames(2)
      const afterStale = [plane.material.map === imageTexture, stale.element === video]
      await threeScene.setBackgroundMedia({ type: 'video', element: video })
      await sceneTest.nextFrames(2)
      const videoTexture = plane.material.map
      const shown = [!!videoTexture?.isVideoTexture, plane.visible, +(plane.scale.x / plane.scale.y).toFixed(3)]
      await threeScene.setBackgroundMedia({ type: 'video', element: video })
      const kept = plane.material.map === videoTexture
      clearInterval(timer)
      const broken = document.createElement('video')
      const failing = threeScene.setBackgroundMedia({ type: 'video', src: 'broken.mp4', element: broken })
      broken.dispatchEvent(new Event('error'))
      const answer = await failing
      return { whileWaiting, afterStale, shown, kept, failed: [answer.src, plane.visible, plane.material.map] }
    })
    eq(s.whileWaiting, [false, null], 'nothing shown while the video has no frame')
    eq(s.afterStale, [true, true], 'the overtaken video call changes nothing')
    eq(s.shown, [true, true, 4], 'the video covers the view')
    eq(s.kept, true, 'the same video keeps its texture')
    eq(s.failed, ['broken.mp4', false, null], 'a failing video leaves no media')
    const warnings = logs.slice(before).filter((l) => l.startsWith('[useWebGpuThreeScene] 背景视频尚未就绪，已回退为透明背景:'))
    eq(warnings.length, 1, 'one warning, for the failing video only')
  })

  await test('environment maps light the WebGPU scene directly from their source texture', async () => {
    const s = await page.evaluate(async (u) => {
      const gpu = sceneTest.gpuScene()
      const texture = await threeScene.setEnvironmentSources({ exhibitHdrPath: u.hdr, exhibitHdrRotation: 30 })
      const alone = { same: gpu.scene.environment === texture, state: threeScene.getEnvironmentDebugState().activeSceneState }
      await threeScene.setEnvironmentSources({ backgroundHdrPath: u.jpg })
      const mixed = threeScene.getEnvironmentDebugSnapshot()
      threeScene.setEnvironmentBackgroundVisible(true)
      const shown = [gpu.scene.background === gpu.scene.environment, gpu.scene.backgroundBlurriness]
      threeScene.setEnvironmentBackgroundVisible(false)
      await threeScene.setEnvironmentSources({ backgroundHdrPath: '' })
      return { alone, mixed, shown, hidden: gpu.scene.background }
    }, urls)
    eq(
      [s.alone.same, s.alone.state.renderer, s.alone.state.currentEnvMapPath, s.alone.state.currentEnvironmentRotation],
      [true, 'webgpu', urls.hdr, 30],
      'exhibit map',
    )
    eq([s.alone.state.sceneEnvironmentIsCanvasTexture, s.alone.state.sceneEnvironmentSize], [false, { width: 16, height: 8 }], 'source texture')
    eq(
      [s.mixed.renderer, s.mixed.blendActive, s.mixed.sceneEnvironmentIsCanvasTexture, s.mixed.sceneEnvironmentSize],
      ['webgpu', true, true, { width: 2048, height: 1024 }],
      'blend',
    )
    eq([s.shown, s.hidden], [[true, 0.08], null], 'environment background')
  })

  await test('a splat scene moves to WebGL, which has no contact projection, and the next model returns to WebGPU', async () => {
    const s = await page.evaluate(async (u) => {
      await threeScene.loadGaussianSplat(u.splat)
      const onWebGl = [threeScene.activeMode, threeScene.getFakeProjectionConfig()]
      let demo = null
      await threeScene.loadBuiltinDemoScene('earth').catch((e) => (demo = e.message))
      await threeScene.loadModel(u.model0)
      await sceneTest.nextFrames(3)
      return { onWebGl, demo, back: [threeScene.activeMode, threeScene.webGpuStatus, threeScene.getFakeProjectionConfig().enabled] }
    }, urls)
    eq(s.onWebGl, ['webgl', null], 'WebGL path')
    eq(s.demo, 'Builtin demo scenes require WebGPU mode', 'demo refused on WebGL')
    eq(s.back, ['webgpu', 'supported', false], 'back on WebGPU')
    const f = await frameStats()
    assert(f.opaque > 0.005 && f.corners.every((p) => p[3] === 0), `drawn again: ${JSON.stringify(f)}`)
  })

  await test('no WebGPU errors or lost devices were logged', async () => {
    const bad = logs.filter((l) => /pageerror|Device Lost|WebGPU.*(error|Error)|THREE\.Renderer/.test(l))
    eq(bad, [], 'errors')
  })
} finally {
  await close()
  server.close()
}

finish()
