// Browser tests of the 3D scene in headless chromium with software WebGL.
import { fileURLToPath } from 'node:url'
import jpeg from 'jpeg-js'
import { buildPage, launch, serve, testKit } from '../browser/harness.mjs'

const { test, assert, near, eq, finish } = testKit()

const root = await buildPage(fileURLToPath(new URL('.', import.meta.url)))
const { server, origin } = await serve(root)
const { context, close } = await launch()
const page = await context.newPage()
const logs = []
page.on('console', (m) => logs.push(m.text()))
page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`))

try {
  await page.goto(`${origin}/`)
  await page.evaluate(() => window.sceneReady)
  const urls = await page.evaluate(() => window.sceneTest.publishFixtures())

  await test('the stub WebGPU path falls back to WebGL for good and the canvas is announced', async () => {
    const s = await page.evaluate(() => ({
      mode: threeScene.activeMode,
      status: threeScene.webGpuStatus,
      error: String(threeScene.lastWebGpuError),
      canvasClass: threeScene.canvas.className,
      sameCanvas: threeScene.canvas === document.querySelector('#stage canvas'),
      style: threeScene.canvas.getAttribute('style'),
      role: threeScene.canvas.dataset.role,
      replaced: sceneTest.replaced,
    }))
    eq([s.mode, s.status, s.error], ['webgl', 'unsupported', 'Error: WebGPU backend unavailable'], 'mode')
    eq([s.canvasClass, s.sameCanvas, s.role, s.replaced], ['scene-canvas', true, 'display', ['scene-canvas']], 'canvas')
    assert(s.style.includes('outline: none'), 'inline style copied')
    assert(
      logs.some((l) => l.startsWith('[useAdaptiveThreeScene] WebGPU 初始化失败，已回退到 WebGL 链路:')),
      'fallback warning',
    )
  })

  await test('a model shows on the stand with the home camera and a transparent background', async () => {
    const s = await page.evaluate(async (u) => {
      const m = await threeScene.loadModel(u.model0)
      await sceneTest.nextFrames(3)
      const cam = threeScene.camera
      const polar = Math.acos((cam.position.y - 0) / cam.position.length())
      const pixels = await sceneTest.readPixels([
        [0.02, 0.02],
        [0.5, 0.5],
      ])
      return {
        type: threeScene.currentAssetType.value,
        path: threeScene.currentModelPath.value,
        visible: m.visible,
        pos: m.position.toArray(),
        scale: m.scale.toArray(),
        meshes: (() => {
          const list = []
          m.traverse((n) => n.isMesh && list.push(n))
          return [list.length, list[0].material === list[2].material, !!list[0].material.map]
        })(),
        clips: m.userData.clips.length,
        cachePath: m.userData.cachePath,
        fov: cam.fov,
        polarDeg: (polar * 180) / Math.PI,
        pixels,
      }
    }, urls)
    eq([s.type, s.path, s.visible, s.meshes, s.clips, s.fov], ['model', urls.model0, true, [3, true, true], 1, 50], 'model')
    eq(s.cachePath, urls.model0, 'the path it was loaded for')
    eq(s.pos, [0, 0.5, 0], 'position')
    assert(
      s.scale.every((v) => near(v, 0.9)),
      `scale ${s.scale}`,
    )
    assert(near(s.polarDeg, 80, 0.5), `camera elevation ${s.polarDeg}`)
    assert(s.pixels[0][3] === 0, `corner alpha ${s.pixels[0]}`)
    assert(s.pixels[1][3] === 255, `centre alpha ${s.pixels[1]}`)
  })

  await test('animation configuration logs its plus set-up lines', async () => {
    const before = logs.length
    await page.evaluate(async (u) => {
      await threeScene.loadModel(u.model1, { animConfig: { fps: 30, spite: '[1,50,51,100]', idel: [101, 200] } })
    }, urls)
    const lines = logs.slice(before)
    for (const want of [
      '[Animation] Plus模式 - FPS: 30',
      '[Animation] 拆解: 1-50帧, 组装: 51-100帧, 待机: 101-200帧',
      '[Animation] Plus模式动画初始化完成',
    ])
      assert(lines.includes(want), `missing log ${want} in ${JSON.stringify(lines)}`)
    assert(
      lines.some((l) => l.startsWith('[Animation] 初始化:')),
      'init line',
    )
    const plus = await page.evaluate(() => [threeScene.isPlusMode(), threeScene.isDisassembled(), threeScene.isAnimating()])
    eq(plus, [true, false, false], 'plus state')
    await page.evaluate(async (u) => threeScene.loadModel(u.model2, { animConfig: { fps: 0, spite: [1, 2, 3, 4], idel: [5, 6] } }), urls)
    assert(logs.slice(before).includes('[Animation] 普通模式动画初始化完成'), 'normal mode line')
  })

  await test('wheel zoom steps the scale and a drag turns the model', async () => {
    await page.evaluate(async (u) => threeScene.loadModel(u.model0), urls)
    const box = await page.locator('#stage canvas').boundingBox()
    await page.mouse.move(box.x + 320, box.y + 240)
    await page.mouse.wheel(0, -100)
    await page.waitForFunction(() => Math.abs(threeScene.currentModel.value.scale.x - 0.99) < 1e-4)
    await page.mouse.wheel(0, -100)
    await page.waitForFunction(() => Math.abs(threeScene.currentModel.value.scale.x - 1.089) < 1e-4)
    await page.mouse.wheel(0, 100)
    await page.waitForFunction(() => Math.abs(threeScene.currentModel.value.scale.x - 0.9801) < 1e-4)
    const yaw0 = await page.evaluate(() => threeScene.currentModel.value.rotation.y)
    await page.mouse.down()
    await page.mouse.move(box.x + 420, box.y + 240, { steps: 4 })
    await page.mouse.up()
    const yaw1 = await page.evaluate(() => threeScene.currentModel.value.rotation.y)
    assert(near(yaw1 - yaw0, 0.8, 1e-6), `drag turned ${yaw1 - yaw0}`)
  })

  await test('the cache keeps the last loads up to its capacity and never the evicted ones', async () => {
    const keys = ['model0', 'model1', 'model2', 'model3', 'model4']
    const s = await page.evaluate(
      async ([u, keys]) => {
        for (const k of keys) await threeScene.loadModel(u[k])
        return { paths: threeScene.modelCache.paths(), pending: threeScene.pendingLoads.size, capacity: threeScene.modelCache.capacity }
      },
      [urls, keys],
    )
    assert(s.capacity > 0 && s.capacity < keys.length, `capacity ${s.capacity} below the ${keys.length} loads`)
    eq(
      s.paths,
      keys.slice(-s.capacity).map((k) => urls[k]),
      'cache',
    )
    eq(s.pending, 0, 'pending loads')
  })

  await test('bad model files reject and leave the shown model in place', async () => {
    for (const key of ['truncated', 'sceneLess', 'notAModel', 'missing']) {
      const s = await page.evaluate(
        async ([u, key]) => {
          const shown = threeScene.currentModel.value
          let error = null
          try {
            await threeScene.loadModel(u[key])
          } catch (e) {
            error = e.name
          }
          return {
            error,
            same: threeScene.currentModel.value === shown,
            visible: shown.visible,
            mode: threeScene.activeMode,
            pending: threeScene.pendingLoads.size,
          }
        },
        [urls, key],
      )
      eq(s, { error: 'ModelFileError', same: true, visible: true, mode: 'webgl', pending: 0 }, key)
    }
  })

  await test("an exhibit switch draws nothing until its model but the visitor's hand; a switch during the load shows the newest", async () => {
    // The first exhibit's file is held back by the server until the second switch has shown.
    let release
    const released = new Promise((done) => (release = done))
    const held = (url) => url.search === '?held'
    await page.route(held, async (route) => {
      await released
      // Once the route is gone, playwright has let the request through itself.
      await route.continue().catch(() => {})
    })
    try {
      const during = await page.evaluate(async (u) => {
        // A first switch shows a model, as the display does before the one measured.
        window.display = sceneTest.makeDisplay([`${u.model0}?shown`, `${u.model1}?held`, `${u.model2}?next`])
        await window.display.show(0)
        await sceneTest.nextFrames(2)
        const composer = threeScene.composer
        const own = composer.render.bind(composer)
        window.renders = 0
        composer.render = (...a) => (window.renders++, own(...a))
        window.first = window.display.show(1)
        // The first switch's neighbour preload already asked for the held file, so its pending
        // entry says nothing of this switch: its own load has begun once the scene draws on
        // demand. Counted from earlier, frames the switch draws before its load (its steps wait on
        // timers on a busy machine) would count as frames during the load.
        // A scene that never draws on demand fails the mode check below instead of waiting on.
        const given = Date.now() + 30000
        while (!threeScene.pendingLoads.has(`${u.model1}?held`) || threeScene.drawMode !== 'onDemand') {
          if (Date.now() > given) break
          await new Promise((r) => setTimeout(r, 10))
        }
        const idle = window.renders
        await sceneTest.nextFrames(10)
        await new Promise((r) => setTimeout(r, 300))
        const quiet = window.renders - idle
        const mode = threeScene.drawMode
        threeScene.canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: 300, clientY: 200 }))
        await sceneTest.nextFrames(10)
        await new Promise((r) => setTimeout(r, 300))
        return { quiet, mode, hand: window.renders - idle - quiet }
      }, urls)
      eq([during.quiet, during.mode], [0, 'onDemand'], 'frames while the model loads')
      assert(during.hand >= 1, `the visitor's hand drew ${during.hand} frames`)
      const second = await page.evaluate(async () => {
        await window.display.show(2)
        await sceneTest.nextFrames(2)
        return { path: threeScene.currentModelPath.value, mode: threeScene.drawMode, pixels: await sceneTest.readPixels([[0.5, 0.5]]) }
      })
      eq([second.path, second.mode], [`${urls.model2}?next`, 'full'], 'second switch')
      assert(second.pixels[0][3] > 0, `the new model covers the centre: ${second.pixels[0]}`)
      release()
      const after = await page.evaluate(async (u) => {
        await window.first
        await sceneTest.nextFrames(2)
        const late = threeScene.modelCache.peek(`${u.model1}?held`)
        return { path: threeScene.currentModelPath.value, index: window.display.state.currentIndex, lateShown: late ? late.visible : null }
      }, urls)
      eq(after, { path: `${urls.model2}?next`, index: 2, lateShown: false }, 'after the overtaken load')
    } finally {
      release()
      await page.unroute(held)
    }
  })

  await test('environment maps load by kind and blend with the background map', async () => {
    const s = await page.evaluate(async (u) => {
      await threeScene.setEnvironmentSources({ exhibitHdrPath: u.hdr, exhibitHdrRotation: 200 })
      const exhibitOnly = threeScene.getEnvironmentDebugSnapshot()
      await threeScene.setEnvironmentSources({ exhibitHdrPath: u.exr, exhibitHdrRotation: -90.4, backgroundHdrPath: u.jpg })
      const mixed = threeScene.getEnvironmentDebugSnapshot()
      const scene = threeScene.getEnvironmentDebugState().activeSceneState
      await threeScene.setEnvironmentSources({ exhibitHdrPath: u.hdr })
      const kept = threeScene.currentBackgroundHdrPath
      await threeScene.setEnvironmentSources({ backgroundHdrPath: '/fixtures/missing.jpg' })
      const fellBack = threeScene.getEnvironmentDebugSnapshot()
      await threeScene.setEnvironmentSources({ backgroundHdrPath: '' })
      return { exhibitOnly, mixed, rotation: scene.currentEnvironmentRotation, kept, fellBack }
    }, urls)
    eq(
      [s.exhibitOnly.blendActive, s.exhibitOnly.blendMode, s.exhibitOnly.sourceTextureKind, s.exhibitOnly.currentEnvironmentRotation],
      [false, 'exhibit-only', 'texture', 180],
      'exhibit only',
    )
    eq(s.exhibitOnly.sourceTextureSize, { width: 16, height: 8 }, 'hdr size')
    eq(
      [s.mixed.blendActive, s.mixed.blendMode, s.mixed.sourceTextureKind, s.mixed.currentEnvironmentRotation, s.mixed.resolvedBackgroundHdrPath],
      [true, 'mixed', 'canvas', -90, urls.jpg],
      'mixed',
    )
    eq(s.mixed.sourceTextureSize, { width: 2048, height: 1024 }, 'blend size')
    eq(s.mixed.blendWeights, { exhibit: 0.65, background: 0.35 }, 'weights')
    eq(s.rotation, 0, 'applied rotation of a blend')
    eq(s.kept, urls.jpg, 'background kept without the key')
    eq([s.fellBack.blendActive, s.fellBack.resolvedBackgroundHdrPath], [false, ''], 'broken background falls back')
    assert(
      logs.some((l) => l.startsWith('[useThreeCore] 背景 HDR 加载失败，已回退为仅使用展品 HDR:')),
      'fallback warning',
    )
  })

  await test('splat scenes load on the WebGL path and models come back after them', async () => {
    const s = await page.evaluate(async (u) => {
      const splat = await threeScene.loadGaussianSplat(u.splat, { scale: '2.5', position: [0, 1, 0] })
      const kind = threeScene.currentAssetType.value
      const scale = splat.scale.toArray()
      const far = threeScene.camera.far
      await sceneTest.nextFrames(2)
      const ply = await threeScene.loadGaussianSplat(u.ply, { rotation: [0, 0, 1] })
      const plyQuat = ply.quaternion.toArray()
      const model = await threeScene.loadModel(u.model4)
      return { kind, scale, far, plyQuat, back: threeScene.currentAssetType.value, visible: model.visible, farAfter: threeScene.camera.far }
    }, urls)
    eq([s.kind, s.scale, s.far], ['gaussian', [2.5, 2.5, 2.5], 1000], 'splat')
    eq(s.plyQuat, [0, 0, 0, 1], 'three-element rotation is the identity')
    eq([s.back, s.visible, s.farAfter], ['model', true, 100], 'model after splat')
  })

  await test('thumbnails decode to the specified size and colour, two at a time at most', async () => {
    const s = await page.evaluate(async (u) => {
      const direct = (p) => Promise.resolve(p)
      let peak = 0
      const watch = setInterval(() => (peak = Math.max(peak, sceneTest.thumbnailsRunning())), 0)
      const urlsOut = await Promise.all([
        sceneTest.renderModelThumbnail(u.model0, { size: 64 }, direct),
        sceneTest.renderModelThumbnail(u.model1, {}, direct),
        sceneTest.renderModelThumbnail(u.model2, { size: 200 }, direct),
        sceneTest.renderModelThumbnail(u.model3, { size: 200 }, direct),
      ])
      clearInterval(watch)
      let sceneLess = null
      try {
        await sceneTest.renderModelThumbnail(u.sceneLess, {}, direct)
      } catch (e) {
        sceneLess = e.message
      }
      const same = sceneTest.renderModelThumbnail(u.model0, { size: 64 }, direct) === sceneTest.renderModelThumbnail(u.model0, { size: 10 }, direct)
      return { urlsOut, peak, sceneLess, same, unsupported: await sceneTest.renderModelThumbnail('x.stl') }
    }, urls)
    const decoded = s.urlsOut.map((d) => jpeg.decode(Buffer.from(d.split(',')[1], 'base64'), { useTArray: true }))
    eq(
      decoded.map((d) => d.width),
      [128, 320, 200, 200],
      'edges',
    )
    const corner = decoded[1].data.slice(0, 3)
    assert(Math.abs(corner[0] - 0xf3) < 6 && Math.abs(corner[1] - 0xf6) < 6 && Math.abs(corner[2] - 0xfb) < 6, `clear colour ${corner}`)
    const mid = (decoded[1].width * (decoded[1].height / 2) + decoded[1].width / 2) * 4
    const centre = decoded[1].data.slice(mid, mid + 3)
    assert(Math.abs(centre[0] - 0xf3) + Math.abs(centre[1] - 0xf6) + Math.abs(centre[2] - 0xfb) > 40, `model drawn ${centre}`)
    assert(s.peak <= 2, `peak ${s.peak}`)
    eq([s.sceneLess, s.same, s.unsupported], ['模型中没有可用场景', true, ''], 'thumbnail rules')
  })

  await test("a model's images decode as its file arrives, its textures go to the GPU in its first frame and their pictures close then, and one the scene does not show is released", async () => {
    const s = await page.evaluate(async (u) => {
      const fetched = []
      const decoded = []
      const pictures = []
      const { fetch: ownFetch, createImageBitmap: ownDecode } = window
      window.fetch = (url, init) => (fetched.push(String(url).split(':')[0]), ownFetch(url, init))
      window.createImageBitmap = (source, ...rest) => {
        decoded.push(source.type)
        return ownDecode(source, ...rest).then((bitmap) => (pictures.push(bitmap), bitmap))
      }
      const open = () => pictures.map((p) => p.width > 0)
      try {
        const model = await threeScene.loadModel(u.textured)
        const textures = []
        model.traverse((n) => n.isMesh && textures.push(n.material.map, n.material.normalMap))
        const kept = textures.filter(Boolean)
        const atLoad = kept.map((t) => [t.name, t.colorSpace, pictures.indexOf(t.source.data)])
        const openAtLoad = open()
        const shown = []
        model.traverse((n) => n.isMesh && shown.push([n.material.type, n.material.map?.name ?? null, n.material.normalMap?.name ?? null]))
        await sceneTest.nextFrames(2)
        return { atLoad, openAtLoad, openAfterFrames: open(), shown, fetched, decoded, centre: (await sceneTest.readPixels([[0.5, 0.5]]))[0] }
      } finally {
        Object.assign(window, { fetch: ownFetch, createImageBitmap: ownDecode })
      }
    }, urls)
    eq(
      s.atLoad.map(([name, colorSpace, i]) => [name, colorSpace, i >= 0]),
      [
        ['colour', 'srgb', true],
        ['normal', '', true],
      ],
      'textures of the shown materials, with their colour spaces',
    )
    // The picture of the texture no material shows went at the load; the others stay until the
    // first frame has uploaded them, and go then.
    const kept = new Set(s.atLoad.map(([, , i]) => i))
    eq(
      s.openAtLoad.map((isOpen, i) => [kept.has(i), isOpen]),
      [0, 1, 2].map((i) => [kept.has(i), kept.has(i)]),
      'pictures open at the load',
    )
    eq(s.openAfterFrames, [false, false, false], 'pictures open after the first frames')
    eq(
      s.shown,
      [
        ['MeshStandardMaterial', 'colour', 'normal'],
        ['MeshStandardMaterial', null, null],
      ],
      'materials shown',
    )
    // Its three images were decoded from the file's bytes as they came, not fetched again as blobs.
    eq([s.fetched, s.decoded], [['http'], ['image/png', 'image/png', 'image/png']], 'one request, each image decoded once')
    assert(s.centre[3] > 0, `model drawn ${s.centre}`)
  })

  await test('switching through more textured models than the cache keeps gives back their GPU memory and decoded pictures', async () => {
    const s = await page.evaluate(async (u) => {
      const urls = Array.from({ length: 6 }, (_, i) => `${u.textured}?switch=${i}`)
      const memory = () => ({ ...threeScene.renderer.info.memory })
      const picturesOf = (model) => {
        const out = []
        model.traverse((n) => n.isMesh && n.material.map && out.push(n.material.map.source.data))
        return out
      }
      const first = picturesOf(await threeScene.loadModel(urls[0]))
      const rounds = []
      for (let round = 0; round < 3; round++) {
        for (const url of urls) await threeScene.loadModel(url)
        await sceneTest.nextFrames(2)
        rounds.push(memory())
      }
      return {
        rounds,
        cached: threeScene.modelCache.size,
        capacity: threeScene.modelCache.capacity,
        bytes: threeScene.modelCache.bytes,
        first: first.map((p) => [p instanceof ImageBitmap, p.width]),
      }
    }, urls)
    // Textures go up as a model loads; a geometry only once drawn, which depends on the frames a
    // model was shown in (two meshes a model). A model kept each round would add both every round.
    eq([s.rounds[1].textures, s.rounds[2].textures], [s.rounds[0].textures, s.rounds[0].textures], 'textures back at the first round')
    assert(
      s.rounds.every((r) => r.geometries <= s.rounds[0].geometries + 2),
      `geometries ${JSON.stringify(s.rounds)}`,
    )
    assert(s.rounds[0].textures > 0 && s.rounds[0].geometries > 0, `shown model counted ${JSON.stringify(s.rounds[0])}`)
    eq(s.cached, s.capacity, 'cache holds its capacity')
    assert(s.bytes > 0, `cached models measured ${s.bytes}`)
    // The evicted model's decoded pictures were closed, not left to the garbage collector.
    eq(s.first, [[true, 0]], 'closed pictures of an evicted model')
  })

  await test('a shown model whose pictures were closed on upload is loaded again, at its scale, after a lost GL context', async () => {
    const s = await page.evaluate(async (u) => {
      const widths = (model) => {
        const out = []
        model.traverse((n) => n.isMesh && n.material.map && out.push(n.material.map.source.data.width))
        return out
      }
      const shown = await threeScene.loadModel(`${u.textured}?restore`)
      shown.scale.multiplyScalar(1.5)
      const canvas = threeScene.renderer.domElement
      const gl = threeScene.renderer.getContext()
      if (gl.isContextLost()) return { error: 'the context was lost before the test' }
      const ext = gl.getExtension('WEBGL_lose_context')
      // Each step is bounded, so that a step that never comes fails the test instead of holding it.
      const event = (type) =>
        new Promise((done) => {
          const timer = setTimeout(() => done(false), 20000)
          canvas.addEventListener(type, () => (clearTimeout(timer), done(true)), { once: true })
        })
      const lost = event('webglcontextlost')
      ext.loseContext()
      if (!(await lost)) return { error: 'no context loss event' }
      // The browser allows a restore only once the loss event's dispatch has ended.
      await new Promise((done) => setTimeout(done, 0))
      const restored = event('webglcontextrestored')
      ext.restoreContext()
      if (!(await restored)) return { error: 'no context restore event' }
      for (let i = 0; i < 1000 && !threeScene.currentModel.value; i++) await new Promise((done) => setTimeout(done, 20))
      const again = threeScene.currentModel.value
      if (!again) return { error: 'no model after the restore' }
      await sceneTest.nextFrames(3)
      return {
        closedOnUpload: widths(shown),
        fresh: again !== shown && again.visible,
        scale: again.scale.x / shown.scale.x,
        cached: threeScene.modelCache.paths(),
        centre: (await sceneTest.readPixels([[0.5, 0.5]]))[0],
      }
    }, urls)
    eq(s.error, undefined, `restore: ${logs.slice(-5).join(' | ')}`)
    eq(s.closedOnUpload, [0], 'the picture went once on the GPU')
    eq([s.fresh, s.scale, s.cached], [true, 1, [`${urls.textured}?restore`]], 'loaded anew, at the scale it had, alone in the cache')
    assert(s.centre[3] > 0, `model drawn ${s.centre}`)
  })

  // Three.js deletes a program that no material uses any more; the model that replaces another of
  // the same kind takes its programs first, so that its first frame builds none.
  await test('a forced reload of the shown model keeps its shader programs', async () => {
    const s = await page.evaluate(async () => {
      const renderer = threeScene.renderer
      const programOf = (model) => {
        let id = null
        model.traverse((n) => n.isMesh && id === null && (id = renderer.properties.get(n.material).currentProgram?.id ?? null))
        return id
      }
      const shown = threeScene.currentModel.value
      await sceneTest.nextFrames(2)
      const before = renderer.info.programs.map((p) => p.id)
      const again = await threeScene.loadModel(threeScene.currentModelPath.value, { forceReload: true })
      await sceneTest.nextFrames(2)
      return {
        cached: threeScene.modelCache.size,
        replaced: again !== shown,
        kept: before.includes(programOf(again)),
        built: renderer.info.programs.map((p) => p.id).filter((id) => !before.includes(id)).length,
      }
    })
    eq(s, { cached: 1, replaced: true, kept: true, built: 0 }, 'programs after the reload')
  })

  await test('a load that finishes after dispose releases its model', async () => {
    const s = await page.evaluate(async (u) => {
      const pending = threeScene.loadModel(u.model0 + '?late', { forceReload: true })
      while (!(threeScene.pendingLoads?.size > 0)) await new Promise((r) => setTimeout(r, 0))
      threeScene.dispose()
      const result = await pending.catch((e) => `rejected: ${e.message}`)
      return { result: result === null ? null : typeof result, mode: threeScene.activeMode }
    }, urls)
    eq(s, { result: null, mode: null }, 'late load')
  })
} finally {
  await close()
  server.close()
}

finish()
