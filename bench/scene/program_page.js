// What the program benchmark runs inside the program's window: the Chromium benchmark's model
// maker, first-frame check and engine-alone scene, bundled with the page's own toolchain.
import { makeBareScene } from '../../web/tests/scene/bench/bareScene'
import { frameShowing } from '../../web/tests/scene/bench/firstFrame'
import { makeTexturedGlb } from '../../web/tests/scene/bench/texturedGlb'

window.pvqProgramBench = { makeBareScene, frameShowing, makeTexturedGlb }
