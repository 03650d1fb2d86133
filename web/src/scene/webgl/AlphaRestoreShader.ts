// Puts the coverage of the plain render back as the picture's alpha, whatever bloom and SAO wrote.
export const AlphaRestoreShader = {
  name: 'AlphaRestoreShader',
  uniforms: {
    tDiffuse: { value: null },
    tAlphaCache: { value: null },
  },
  vertexShader: /* glsl */ `
    varying vec2 vUv;
    void main() {
      vUv = uv;
      gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
    }`,
  fragmentShader: /* glsl */ `
    uniform sampler2D tDiffuse;
    uniform sampler2D tAlphaCache;
    varying vec2 vUv;
    void main() {
      vec4 color = texture2D(tDiffuse, vUv);
      gl_FragColor = vec4(color.rgb, texture2D(tAlphaCache, vUv).a);
    }`,
}
