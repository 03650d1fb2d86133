// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createDisplay } from '../../support/fakeDisplay'
import { BufferAttribute, BufferGeometry, DoubleSide, Group, Mesh, MeshStandardMaterial, OrthographicCamera, PerspectiveCamera } from 'three'
import { applyProbe, initialDiagnostics, nextFps, probeAdapter, sampleRenderer } from '../../../src/display/perf/diagnostics'
import { estimateMeshPressure } from '../../../src/display/perf/pressure'
import { percentile, triangleText } from '../../../src/display/perf/pressureReport'

const W = 1200
const H = 900

// A mesh of `triangles` indexed triangles whose bounding sphere has the given radius.
function mesh(triangles: number, { radius = 1, x = 0, material = new MeshStandardMaterial() as MeshStandardMaterial | MeshStandardMaterial[] } = {}) {
  const g = new BufferGeometry()
  g.setAttribute('position', new BufferAttribute(new Float32Array([-radius, 0, 0, radius, 0, 0, 0, radius, 0]), 3))
  g.setIndex(new BufferAttribute(new Uint32Array(triangles * 3), 1))
  const m = new Mesh(g, material)
  m.position.x = x
  return m
}

function scene(...meshes: Mesh[]) {
  const root = new Group()
  root.add(...meshes)
  const camera = new PerspectiveCamera(50, W / H, 0.1, 100)
  camera.position.set(0, 0, 6)
  camera.lookAt(0, 0, 0)
  camera.updateMatrixWorld()
  return { root, camera, width: W, height: H }
}

describe('mesh pressure', () => {
  it('a plain mesh of 10000 triangles is no hotspot and the level stays low', () => {
    const r = estimateMeshPressure(scene(mesh(10000)))
    expect([r.points.length, r.cells.length, r.summary.overallLevel, r.summary.overallText]).toEqual([0, 0, 'low', '正常'])
    expect(estimateMeshPressure({ ...scene(mesh(10000)), observedDrawCalls: 42 }).summary.overallLevel).toBe('medium')
  })

  it('1,200,000 triangles read 1.2M with the reason 高面数', () => {
    const [p] = estimateMeshPressure(scene(mesh(1_200_000))).points
    expect([p.triangleText, p.reasons, p.rank, p.mergedCount]).toEqual(['1.2M', ['高面数'], 1, 1])
    expect(p.reasonText).toBe('高面数')
  })

  it('a transparent double-sided material doubles the draw calls and adds 透明/双面', () => {
    const material = new MeshStandardMaterial({ transparent: true, side: DoubleSide })
    const [p] = estimateMeshPressure(scene(mesh(20000, { material }))).points
    expect(p.estimatedDrawCalls).toBe(2)
    expect(p.reasons).toEqual(['透明/双面'])
    // Base 1.8 (log10(20001) - 4.2) + 0.38 plus the penalty 2.2, weighed by the size on screen.
    const c = Math.min(1.6, Math.max(0.28, 0.28 + 5.8 * Math.sqrt((Math.PI * p.radius ** 2) / (W * H))))
    const size = Math.min(0.92, Math.max(0.16, p.radius / 240))
    expect(p.score).toBeCloseTo((1.8 * (Math.log10(20001) - 4.2) + 0.38 + 2.2) * (0.68 + Math.max(c, size)))
  })

  it('observed draw calls of 40 against 100 estimated scale every score by 0.5', () => {
    const materials = Array.from({ length: 10 }, () => new MeshStandardMaterial())
    const meshes = Array.from({ length: 10 }, (_, i) => mesh(20000, { x: i * 0.9 - 4, material: materials }))
    const free = estimateMeshPressure(scene(...meshes))
    const held = estimateMeshPressure({ ...scene(...meshes), observedDrawCalls: 40 })
    expect(free.summary.estimatedDrawCalls).toBe(100)
    expect(held.points[0].score).toBeCloseTo(free.points[0].score * 0.5)
  })

  it('two meshes 50 px apart merge into one point', () => {
    // At 6 units the view is 2 * 6 * tan(25°) = 5.6 units high: 50 px is about 0.31 units.
    const unitsPerPx = (2 * 6 * Math.tan((25 * Math.PI) / 180)) / H
    const r = estimateMeshPressure(scene(mesh(200000, { radius: 0.2 }), mesh(200000, { radius: 0.2, x: 50 * unitsPerPx })))
    expect(r.points).toHaveLength(1)
    expect(r.points[0].mergedCount).toBe(2)
    expect(r.summary.activeMeshCount).toBe(2)
  })

  it('an orthographic camera sizes by the view height', () => {
    const s = scene(mesh(200000, { radius: 0.4 }))
    const sphereRadius = (s.root.children[0] as Mesh).geometry.boundingSphere?.radius ?? Math.hypot(0.4, 0.2)
    const camera = new OrthographicCamera(-4, 4, 3, -3, 0.1, 100)
    camera.position.set(0, 0, 6)
    camera.updateMatrixWorld()
    const [p] = estimateMeshPressure({ ...s, camera }).points
    expect(p.radius).toBeCloseTo((sphereRadius / 6) * H)
  })

  it('nothing without a root or camera, or with a tiny viewport', () => {
    const s = scene(mesh(1_000_000))
    for (const r of [
      estimateMeshPressure({ ...s, root: null }),
      estimateMeshPressure({ ...s, camera: null }),
      estimateMeshPressure({ ...s, width: 1 }),
    ]) {
      expect(r).toEqual({
        points: [],
        cells: [],
        summary: { totalScore: 0, overallLevel: 'low', overallText: '无数据', activeMeshCount: 0, criticalCount: 0, estimatedDrawCalls: 0 },
      })
    }
  })

  it('heat cells appear where a heavy mesh is, with opacity from its share of the top', () => {
    const r = estimateMeshPressure(scene(mesh(2_000_000, { radius: 1.5 })))
    expect(r.cells.length).toBeGreaterThan(0)
    expect(Math.max(...r.cells.map((c) => c.opacity))).toBeCloseTo(0.22)
    expect(r.summary.overallLevel).not.toBe('low')
  })

  it.each([
    [0, '0'],
    [999, '999'],
    [1500, '1.5k'],
    [1_200_000, '1.2M'],
  ])('triangle text of %s is %s', (n, text) => expect(triangleText(n)).toBe(text))

  it('percentiles pick round((n - 1) q)', () => {
    expect([percentile([], 0.5), percentile([1, 2, 3, 4], 0.68), percentile([1, 2, 3, 4], 0.9)]).toEqual([0, 3, 4])
  })
})

describe('render diagnostics', () => {
  it('smooths the frame rate', () => {
    expect(nextFps(0, 0.02)).toBe(50)
    expect(nextFps(50, 0.01)).toBeCloseTo(0.84 * 50 + 16)
    expect(nextFps(50, 0)).toBe(50)
  })

  it.each([
    ['no WebGPU interface', undefined, { adapterSummary: '未检测到 WebGPU', fallbackText: '未启用', lastError: '当前运行环境未提供 WebGPU 接口' }],
    [
      'no adapter',
      { requestAdapter: async () => null },
      { adapterSummary: '未拿到 GPU 适配器', fallbackText: '未启用', lastError: '当前设备未返回可用 GPU 适配器' },
    ],
    [
      'a software adapter',
      {
        requestAdapter: async () => ({
          info: { vendor: ' google ', architecture: '', description: 'SwiftShader', device: '' },
          isFallbackAdapter: true,
        }),
      },
      { adapterSummary: 'google / SwiftShader', fallbackText: '是', lastError: '' },
    ],
    [
      'an adapter without information',
      { requestAdapter: async () => ({ info: {} }) },
      { adapterSummary: '适配器信息未公开', fallbackText: '未知', lastError: '' },
    ],
    [
      'a throwing request',
      { requestAdapter: async () => Promise.reject(new Error('denied')) },
      { adapterSummary: '读取 GPU 适配器信息失败', fallbackText: '未启用', lastError: 'denied' },
    ],
  ])('adapter probe: %s', async (_name, gpu, texts) => {
    const d = initialDiagnostics()
    d.webGpuStatus = 'unsupported'
    applyProbe(d, await probeAdapter(gpu))
    expect(d).toMatchObject(texts)
  })

  it('samples a WebGL renderer', () => {
    const d = initialDiagnostics()
    const gl = { VENDOR: 1, RENDERER: 2, getExtension: () => null, getParameter: (k: number) => (k === 1 ? ' Mesa ' : 'llvmpipe') }
    sampleRenderer(
      d,
      {
        isWebGLRenderer: true,
        getPixelRatio: () => 1.5,
        domElement: { width: 850, height: 1200 },
        info: { render: { calls: 12 }, memory: { geometries: 3 } },
        getContext: () => gl,
      },
      { activeMode: 'webgl', webGpuStatus: 'unsupported', lastWebGpuError: null },
    )
    expect(d).toMatchObject({
      activeMode: 'webgl',
      pixelRatioText: '1.50',
      canvasSize: '850 x 1200',
      drawCallsText: '12',
      memoryText: '3 / 0',
      webglRenderer: 'Mesa / llvmpipe',
    })
    sampleRenderer(d, null, null)
    expect([d.activeMode, d.drawCallsText, d.memoryText, d.backendLabel]).toEqual(['unknown', '-', '-', '-'])
  })
})

describe('overlay scheduling', () => {
  afterEach(() => vi.restoreAllMocks())

  it('estimates at most every 260 ms while the overlay is shown, and clears it when switched off', async () => {
    const d = createDisplay({ pressure: '1' })
    const s = scene(mesh(1_200_000))
    d.scene.currentModel.value = s.root as never
    Object.assign(d.scene, { camera: s.camera })
    let now = 1000
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    const perf = d.ctx.parts.perf!
    perf.start()
    expect(perf.pressure.points).toHaveLength(1)
    const before = perf.pressure.points
    now += 100
    d.scene.frame()
    await Promise.resolve()
    expect(perf.pressure.points).toBe(before)
    now += 200
    d.scene.frame()
    await Promise.resolve()
    expect(perf.pressure.points).not.toBe(before)
    d.state.overlays.pressure = false
    await Promise.resolve()
    expect(perf.pressure.summary.overallText).toBe('无数据')
    perf.dispose()
    expect(d.scene.frameCallbacks.size).toBe(0)
  })
})
