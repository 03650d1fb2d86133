// What the program benchmark runs inside the program's window: the Chromium benchmark's model
// maker, first-frame check and engine-alone scene, bundled with the page's own toolchain.
import { makeBareScene } from '../../web/tests/scene/bench/bareScene'
import { frameShowing } from '../../web/tests/scene/bench/firstFrame'
import { describeGlb, makeTexturedGlb, photoModel } from '../../web/tests/scene/bench/texturedGlb'

window.pvqProgramBench = { makeBareScene, frameShowing, makeTexturedGlb, describeGlb, photoModel }
