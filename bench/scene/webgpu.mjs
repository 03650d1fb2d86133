// Frame time of the WebGPU display pipeline (screen-space GI and AO, denoiser, temporal
// anti-aliasing) against the same scene drawn by the same WebGPU renderer without any
// post-processing (the floor), at a fixed small resolution, in headless chromium on its software
// adapter. One run, printed as a ratio. Run from web/: node ../bench/scene/webgpu.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/browser/harness.mjs'

const root = await buildPage(fileURLToPath(new URL('../../web/tests/scene/webgpu/', import.meta.url)))
const { server, origin } = await serve(root)
const { context, close } = await launch({ graphics: 'webgpu' })
try {
  const page = await context.newPage()
  await page.goto(`${origin}/?bench`)
  await page.evaluate(() => window.sceneReady)
  const r = await page.evaluate(() => sceneTest.benchPipeline({ width: 320, height: 240, frames: 30 }))
  console.log(`WebGPU frame time at ${r.width}x${r.height} over ${r.frames} frames (software adapter):`)
  console.log(
    `  GI+TRAA pipeline ${r.pipelineMs.toFixed(1)} ms, no post-processing ${r.directMs.toFixed(1)} ms, ratio ${(r.pipelineMs / r.directMs).toFixed(2)}`,
  )
} finally {
  await close()
  server.close()
}
