// The contact shadow: the model's silhouette seen from below, blurred, laid on a plane under it.
import {
  Group,
  Mesh,
  MeshBasicMaterial,
  OrthographicCamera,
  PlaneGeometry,
  ShaderMaterial,
  WebGLRenderTarget,
  type Scene,
  type WebGLRenderer,
} from 'three'
import { HorizontalBlurShader } from 'three/examples/jsm/shaders/HorizontalBlurShader.js'
import { VerticalBlurShader } from 'three/examples/jsm/shaders/VerticalBlurShader.js'

export const contactPlane = Object.freeze({ width: 12, depth: 9, cameraHeight: 10, center: Object.freeze({ x: 0, y: -4.9, z: 0 }) })

export function placeOnContactPlane(object: { position: { set: (x: number, y: number, z: number) => unknown } }): void {
  object.position.set(contactPlane.center.x, contactPlane.center.y, contactPlane.center.z)
}

const SIZE = 512
const BLUR = 3
const DARKNESS = 1

export function useContactShadow(scene: Scene, renderer: WebGLRenderer) {
  let enabled = false
  let group: Group | null = null
  let targetA: WebGLRenderTarget | null = null
  let targetB: WebGLRenderTarget | null = null
  let blurPlane: Mesh | null = null
  let shadowCamera: OrthographicCamera | null = null
  let depthMaterial: ShaderMaterial | null = null
  let hBlur: ShaderMaterial | null = null
  let vBlur: ShaderMaterial | null = null
  let geometry: PlaneGeometry | null = null
  const extraMaterials: MeshBasicMaterial[] = []

  function init({ enabled: on = true }: { enabled?: boolean } = {}): void {
    enabled = on !== false
    if (!enabled) return
    group = new Group()
    placeOnContactPlane(group)
    scene.add(group)
    targetA = new WebGLRenderTarget(SIZE, SIZE)
    targetA.texture.generateMipmaps = false
    targetB = new WebGLRenderTarget(SIZE, SIZE)
    targetB.texture.generateMipmaps = false
    geometry = new PlaneGeometry(contactPlane.width, contactPlane.depth).rotateX(Math.PI / 2)
    const shadowMaterial = new MeshBasicMaterial({ map: targetA.texture, opacity: 0.5, transparent: true, depthWrite: false })
    const shadow = new Mesh(geometry, shadowMaterial)
    shadow.renderOrder = 1
    shadow.scale.y = -1
    group.add(shadow)
    blurPlane = new Mesh(geometry)
    blurPlane.visible = false
    group.add(blurPlane)
    const fillMaterial = new MeshBasicMaterial({ color: 0xffffff, opacity: 0, transparent: true, depthWrite: false })
    const fill = new Mesh(geometry, fillMaterial)
    fill.rotateX(Math.PI)
    group.add(fill)
    extraMaterials.push(shadowMaterial, fillMaterial)
    const half = { w: contactPlane.width / 2, d: contactPlane.depth / 2 }
    shadowCamera = new OrthographicCamera(-half.w, half.w, half.d, -half.d, 0, contactPlane.cameraHeight)
    shadowCamera.rotation.x = Math.PI / 2
    group.add(shadowCamera)
    depthMaterial = new ShaderMaterial({
      depthTest: false,
      depthWrite: false,
      transparent: true,
      uniforms: { darkness: { value: DARKNESS } },
      vertexShader: /* glsl */ `
        varying float vDepth;
        void main() {
          vec4 mv = modelViewMatrix * vec4(position, 1.0);
          vDepth = -mv.z / 10.0;
          gl_Position = projectionMatrix * mv;
        }`,
      fragmentShader: /* glsl */ `
        uniform float darkness;
        varying float vDepth;
        void main() {
          float a = vDepth * darkness;
          if (a < 0.01) a = 0.0;
          gl_FragColor = vec4(0.0, 0.0, 0.0, a);
        }`,
    })
    hBlur = new ShaderMaterial({ ...HorizontalBlurShader, uniforms: { tDiffuse: { value: null }, h: { value: 0 } } })
    hBlur.depthTest = false
    vBlur = new ShaderMaterial({ ...VerticalBlurShader, uniforms: { tDiffuse: { value: null }, v: { value: 0 } } })
    vBlur.depthTest = false
  }

  function blur(amount: number): void {
    if (!blurPlane || !targetA || !targetB || !shadowCamera || !hBlur || !vBlur) return
    blurPlane.visible = true
    blurPlane.material = hBlur
    hBlur.uniforms.tDiffuse.value = targetA.texture
    hBlur.uniforms.h.value = amount / 256
    renderer.setRenderTarget(targetB)
    renderer.render(blurPlane, shadowCamera)
    blurPlane.material = vBlur
    vBlur.uniforms.tDiffuse.value = targetB.texture
    vBlur.uniforms.v.value = amount / 256
    renderer.setRenderTarget(targetA)
    renderer.render(blurPlane, shadowCamera)
    blurPlane.visible = false
  }

  function renderShadow(): void {
    if (!enabled || !group || !targetA || !shadowCamera || !depthMaterial) return
    const background = scene.background
    scene.background = null
    scene.overrideMaterial = depthMaterial
    group.visible = false
    const clearAlpha = renderer.getClearAlpha()
    renderer.setClearAlpha(0)
    renderer.setRenderTarget(targetA)
    renderer.clear()
    renderer.render(scene, shadowCamera)
    group.visible = true
    scene.overrideMaterial = null
    scene.background = background
    blur(BLUR)
    renderer.setRenderTarget(null)
    renderer.setClearAlpha(clearAlpha)
  }

  function clearBuffers(): void {
    if (!enabled || !targetA || !targetB) return
    for (const t of [targetA, targetB]) {
      renderer.setRenderTarget(t)
      renderer.clear(true, true, true)
    }
    renderer.setRenderTarget(null)
  }

  function dispose(): void {
    if (group) scene.remove(group)
    targetA?.dispose()
    targetB?.dispose()
    depthMaterial?.dispose()
    hBlur?.dispose()
    vBlur?.dispose()
    geometry?.dispose()
    for (const m of extraMaterials.splice(0)) m.dispose()
    group = targetA = targetB = blurPlane = shadowCamera = depthMaterial = hBlur = vBlur = geometry = null
    enabled = false
  }

  return {
    init,
    renderShadow,
    clearBuffers,
    dispose,
    get enabled() {
      return enabled
    },
    get group() {
      return group
    },
  }
}

export type ContactShadow = ReturnType<typeof useContactShadow>
