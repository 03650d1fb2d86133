// What the scene smoke test runs inside the program's page: the adaptive scene and the WebGPU
// probe, exactly as the display page imports them.
import { useAdaptiveThreeScene } from '../../../web/src/scene/useAdaptiveThreeScene'
import { detectWebGpuSupport } from '../../../web/src/scene/renderMode'

window.pvqSceneModules = { useAdaptiveThreeScene, detectWebGpuSupport }
