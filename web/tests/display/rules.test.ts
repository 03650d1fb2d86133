import { describe, expect, it, vi } from 'vitest'
import {
  backgroundKey,
  backgroundList,
  defaultBackgroundOf,
  reflectionMapOf,
  sideMenuBackgroundItem,
  type BackgroundEntry,
} from '../../src/display/backgrounds'
import { cardTitle, catalogueBody, gridLayoutFor, resolveTagline, scrollTailHeight, taglineShown } from '../../src/display/catalogue'
import { DEFAULT_TAGLINE_CSS, DEFAULT_TAGLINE_HTML, legacyTaglineCss, legacyTaglineHtml } from '../../src/features/tagline/tagline'
import { readExhibitDocument } from '../../src/shared/exhibit-config'
import { goToAdmin, keyActionOf, type KeyContext } from '../../src/display/keyboard'
import {
  configExtract,
  configScaleFactor,
  exhibitEntry,
  loopDelayMs,
  loopPositions,
  loopTarget,
  preloadCandidates,
  sameId,
  startPosition,
  stepTarget,
  type ExhibitEntry,
} from '../../src/display/navigation'
import {
  parseCameraSettings,
  parseDisplayQuery,
  parsePageScale,
  parsePixelRatio,
  parseRenderMode,
  parseSettingsBatch,
} from '../../src/display/settings'
import { dragFrame, frameCountOf, frameTime, releaseVelocity, wrapFrame } from '../../src/display/videoFrames'

describe('settings', () => {
  it.each([
    ['3', 2],
    ['abc', 1],
    ['0.3', 0.5],
    [' 1.5 ', 1.5],
    [null, 1],
    ['', 1],
    ['1e400', 1],
    ['NaN', 1],
    ['2x', 1],
    ['1.5px', 1],
    ['0.75 1', 1],
    ['\t.75\n', 0.75],
    ['+1.25', 1.25],
    ['1e0', 1],
    [undefined, 1],
  ])('page scale %j -> %j', (v, expected) => expect(parsePageScale(v)).toBe(expected))

  it.each([
    [[], { rotateSpeed: 2.2, autoRotateSpeed: 0.8, autoRotateDelay: 1000, autoRestoreDelay: 5000, enableAutoRotate: true }],
    [
      ['0', 'x', '0', '250ms', '1'],
      { rotateSpeed: 2.2, autoRotateSpeed: 0.8, autoRotateDelay: 1000, autoRestoreDelay: 250, enableAutoRotate: false },
    ],
    [
      ['3.5', '1e400', 'x', '', 'true'],
      { rotateSpeed: 3.5, autoRotateSpeed: 0.8, autoRotateDelay: 1000, autoRestoreDelay: 5000, enableAutoRotate: true },
    ],
    [
      [null, null, null, null, null],
      { rotateSpeed: 2.2, autoRotateSpeed: 0.8, autoRotateDelay: 1000, autoRestoreDelay: 5000, enableAutoRotate: true },
    ],
  ])('camera settings from %j', (values, expected) => expect(parseCameraSettings(values)).toEqual(expected))

  it.each([
    ['LEGACY', 'webgl'],
    [' webgl ', 'webgl'],
    ['WebGPU', 'gpu'],
    ['whatever', 'gpu'],
    [null, 'gpu'],
  ])('render mode %j -> %s', (v, expected) => expect(parseRenderMode(v)).toBe(expected))

  it.each([
    ['0.5', 0.8],
    ['3', 2],
    ['1.5', 1.5],
    [null, 1],
    ['x', 1],
  ])('pixel ratio %j -> %j', (v, expected) => expect(parsePixelRatio(v)).toBeCloseTo(expected, 10))

  it.each([
    ['0', 8.5],
    ['0.2', 1],
    ['-5', 1],
    ['250ms', 250],
    [null, 8.5],
    ['NaN', 8.5],
  ])('loop_time %j -> %j s', (v, expected) => expect(parseSettingsBatch({ loop_time: v }).loopTime).toBe(expected))

  it('flags, tagline fallbacks and defaults of the batch', () => {
    const empty = parseSettingsBatch({})
    expect(empty).toMatchObject({ autoLoop: false, catalogEnabled: true, buttonsCoexist: false, backgroundMusicVolume: 20, defaultBackgroundId: '' })
    expect(empty.tagline).toMatchObject({ enabled: false, borderWidth: 4 })
    expect(parseSettingsBatch({ catalog_enabled: 'False' }).catalogEnabled).toBe(true)
    expect(parseSettingsBatch({ catalog_enabled: 'false' }).catalogEnabled).toBe(false)
    expect(parseSettingsBatch({ catalog_tagline_text: ' hi ' }).tagline.enabled).toBe(true)
    expect(parseSettingsBatch({ catalog_tagline_text: 'hi', catalog_tagline_enabled: 'no' }).tagline.enabled).toBe(false)
    expect(parseSettingsBatch({ background_music_volume: '0', catalog_tagline_border_width: '0' })).toMatchObject({
      backgroundMusicVolume: 0,
      tagline: { borderWidth: 0 },
    })
  })

  it('query keys', () => {
    expect(parseDisplayQuery({ editor: '1', lockExhibitId: '12', perf: ' YES ', pressure: '0', scale: '' })).toMatchObject({
      editor: true,
      lockExhibitId: 12,
      perf: true,
      pressure: false,
      edit: false,
      scale: '',
    })
    expect(parseDisplayQuery({ editor: 'true', lockExhibitId: 'abc', edit: null })).toMatchObject({ editor: false, lockExhibitId: null, edit: true })
    expect(parseDisplayQuery({}, '?edit').edit).toBe(true)
  })
})

describe('keyboard', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
    key: k,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  })
  const display: KeyContext = { editorWithDraft: false, editorMode: false, typing: false }
  const editor: KeyContext = { editorWithDraft: true, editorMode: true, typing: false }

  it.each([
    [key('F4'), display, 'admin'],
    [key('F4'), editor, null],
    [key('H', { ctrlKey: true }), editor, 'toggle-editor-panel'],
    [key('h', { ctrlKey: true, shiftKey: true }), editor, 'toggle-editor-panel'],
    [key('h', { ctrlKey: true }), { ...editor, typing: true }, null],
    [key('h', { ctrlKey: true }), display, null],
    [key('r', { ctrlKey: true }), editor, 'refresh-preview'],
    [key('r', { ctrlKey: true, shiftKey: true }), editor, null],
    [key('h', { ctrlKey: true, altKey: true }), display, 'toggle-pressure'],
    [key('P', { ctrlKey: true, altKey: true, shiftKey: true }), editor, 'toggle-perf'],
    [key('p', { ctrlKey: true }), display, null],
  ])('%j in %j -> %s', (press, context, expected) => expect(keyActionOf(press, context)).toBe(expected))

  it('F4 sets the hash 80 ms later when the router does not get there', () => {
    vi.useFakeTimers()
    try {
      const location = { hash: '#/main' }
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      goToAdmin(() => {
        throw new Error('refused')
      }, location)
      vi.advanceTimersByTime(79)
      expect(location.hash).toBe('#/main')
      vi.advanceTimersByTime(1)
      expect(location.hash).toBe('#/admin')
      expect(console.warn).toHaveBeenCalledWith('[gpu_mode] router.push(/admin) 失败，尝试 hash 跳转:', expect.any(Error))
    } finally {
      vi.useRealTimers()
      vi.restoreAllMocks()
    }
  })
})

const entry = (over: Partial<ExhibitEntry>): ExhibitEntry => exhibitEntry({ id: 1, projectName: 'p', ...over })

describe('navigation', () => {
  const list = [
    entry({ id: 1, type: 'm3d', model: 'a' }),
    entry({ id: 2, type: 'demo_test' }),
    entry({ id: 3, type: 'vd', is_default: 1 }),
    entry({ id: 4, type: 'm3d', include_in_loop: 0, model: 'd' }),
    entry({ id: 5, type: 'm3d', model: 'a' }),
  ]

  it('start and loop positions', () => {
    expect(startPosition(list)).toBe(2)
    expect(startPosition([entry({}), entry({})])).toBe(0)
    expect(startPosition([])).toBe(-1)
    expect(loopPositions(list)).toEqual([0, 2, 4])
  })

  it.each([
    [-1, true, 2],
    [0, false, 2],
    [2, false, 4],
    [4, false, 0],
    [3, false, 4],
  ])('loop target from %i (catalogue %s) is %i', (current, catalogue, expected) => expect(loopTarget(list, current, catalogue)).toBe(expected))

  it('the loop goes to the first loop exhibit when the default is not one', () => {
    const l = [entry({ type: 'demo_test', is_default: 1 }), entry({ type: 'm3d' })]
    expect(loopTarget(l, -1, true)).toBe(1)
  })

  it.each([
    [-1, 1, 3, 1],
    [-1, -1, 3, 2],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [0, 1, 0, -1],
  ])('step from %i by %i in %i -> %i', (current, step, n, expected) => expect(stepTarget(current, step, n)).toBe(expected))

  it.each([
    [8.5, 8500],
    [0.2, 1000],
    [1.0004, 1000],
  ])('loop delay for %f s is %i ms', (t, ms) => expect(loopDelayMs(t)).toBe(ms))

  it('preload candidates: next two then previous, models only, each once, not the shown one', () => {
    expect(preloadCandidates(list, 3, 'x').map((e) => e.id)).toEqual([5])
    expect(preloadCandidates(list, 1, 'zzz').map((e) => e.id)).toEqual([4, 1])
    expect(preloadCandidates(list, 1, 'a').map((e) => e.id)).toEqual([4])
    const same = [entry({ id: 1, model: 'm' }), entry({ id: 2, model: 'm' }), entry({ id: 3, model: 'm' })]
    expect(preloadCandidates(same, 0, null).map((e) => e.id)).toEqual([2])
  })

  it.each([
    [0, 0.1],
    [7, 5],
    ['x', 1],
    [1.234, 1.23],
    [null, 1],
  ])('configuration scale %j -> %j', (v, expected) => expect(configScaleFactor(v)).toBe(expected))

  it('configuration extract', () => {
    expect(configExtract(null)).toMatchObject({
      animConfig: null,
      hdrMap: 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg',
      hdrRotation: 0,
      titleNameShow: false,
      introConfig: null,
    })
    const doc = { plus: true, plus_anim: { fps: 24 }, hdrmap: 'a.hdr', hdr_rotation: 250.4, title_name: 1, intro: { text: 't' } }
    expect(configExtract(readExhibitDocument(doc))).toMatchObject({
      animConfig: { fps: 24 },
      hdrMap: 'a.hdr',
      hdrRotation: 180,
      titleNameShow: true,
      introConfig: { text: 't' },
    })
    expect(configExtract(readExhibitDocument({ plus: false, plus_anim: {}, hdr_rotation: 'abc' }))).toMatchObject({
      animConfig: null,
      hdrRotation: 0,
    })
  })

  it.each([
    [5, 5, true],
    [5, '5', true],
    ['a', 'a', true],
    [5, 6, false],
    [null, undefined, true],
  ])('sameId(%j, %j) = %s', (a, b, expected) => expect(sameId(a, b)).toBe(expected))
})

describe('catalogue', () => {
  it('the older tagline escapes its text and breaks lines', () => {
    expect(legacyTaglineHtml('')).toBe('')
    expect(legacyTaglineHtml('a<b & "c"\r\nd\'e\nf')).toBe('<div class="catalog-tagline-legacy">a&lt;b &amp; &quot;c&quot;<br />d&#39;e<br />f</div>')
  })

  it('older CSS: border width and colour fallbacks', () => {
    expect(legacyTaglineCss({ borderWidth: -3 })).toContain('border: 0px solid #0f172a;')
    expect(legacyTaglineCss({ borderWidth: Number.NaN, borderColor: 'red', color: ' ' })).toContain('border: 4px solid red;')
    expect(legacyTaglineCss({})).toContain('color: #ffffff;')
  })

  // The default is what the tagline editor shows and what the first edit stores, as text.
  const rules = DEFAULT_TAGLINE_CSS.split('\n\n')
  it.each([
    [0, ['.catalog-tagline-box {'], 6],
    [1, ['.catalog-tagline-box::before,', '.catalog-tagline-box::after {'], 7],
    [2, ['.catalog-tagline-box::before {'], 1],
    [3, ['.catalog-tagline-box::after {'], 1],
    [4, ['.catalog-tagline-title {'], 8],
    [5, ['.catalog-tagline-subtitle {'], 8],
  ])('default tagline CSS rule %i: %j with %i declarations, each on its own line', (i, selectors, count) => {
    const lines = rules[i].split('\n')
    expect(lines.slice(0, selectors.length)).toEqual(selectors)
    expect(lines.at(-1)).toBe('}')
    const declarations = lines.slice(selectors.length, -1)
    expect(declarations).toHaveLength(count)
    for (const d of declarations) expect(d).toMatch(/^ {2}[a-z-]+: \S.*;$/)
  })

  it('default tagline: six rules one empty line apart; the HTML is four lines without a final break', () => {
    expect(rules).toHaveLength(6)
    expect(DEFAULT_TAGLINE_CSS).not.toMatch(/\n\n\n|^\s|\s$/)
    expect(DEFAULT_TAGLINE_HTML.split('\n')).toEqual([
      '<div class="catalog-tagline-box">',
      '  <div class="catalog-tagline-title">欢迎进入数字展厅</div>',
      '  <div class="catalog-tagline-subtitle">请点击下方展品进入详情页</div>',
      '</div>',
    ])
  })

  it('stored HTML with empty CSS takes the older CSS; a blank HTML hides the tagline', () => {
    const base = { enabled: true, html: '<b>x</b>', css: '', text: '', fontFamily: '', color: '', borderWidth: 4, borderColor: '' }
    const t = resolveTagline(base)
    expect(t.html).toBe('<b>x</b>')
    expect(t.css).toContain('.catalog-tagline-legacy')
    expect(taglineShown(resolveTagline({ ...base, html: '  ' }))).toBe(false)
    expect(resolveTagline({ ...base, html: '', text: 'two\nlines' }).html).toContain('two<br />lines')
  })

  it.each([
    [1920, 3, 228, 768],
    [901, 3, 228, 768],
    [900, 3, 220, 716],
    [850, 3, 220, 716],
    [761, 3, 220, 716],
    [760, 2, 240, 500],
    [561, 2, 240, 500],
    [560, 1, 320, 320],
  ])('width %i: %i columns of %i px, grid %i px', (w, columns, cardWidth, gridWidth) => {
    expect(gridLayoutFor(w)).toMatchObject({ columns, cardWidth, gridWidth })
  })

  it.each([
    [300, 600, 1500, 300],
    [300, 600, 601, 0],
    [300, 600, 602, 300],
    [0, 600, 1500, 0],
    [300.4, 600, 1500, 300],
    [700, 600, 1500, 0],
  ])('tail for card %f, visible %f, scroll %f is %f', (r, o, i, expected) => expect(scrollTailHeight(r, o, i)).toBe(expected))

  it.each([
    [false, '', 0, 'waiting'],
    [false, '', 3, 'waiting'],
    [false, '展品列表加载失败: x', 0, 'error'],
    [true, '', 0, 'empty'],
    [true, '', 2, 'cards'],
    [true, '展品列表加载失败: x', 2, 'error'],
  ] as const)('list answered %s, error %j, %i exhibits: %s', (loaded, errorText, count, body) =>
    expect(catalogueBody({ loaded, errorText, count })).toBe(body),
  )

  it('card title falls back to the project name, then a placeholder', () => {
    expect(cardTitle({ displayName: '', projectName: '' })).toBe('未命名展品')
    expect(cardTitle({ displayName: '', projectName: 'p' })).toBe('p')
  })
})

describe('backgrounds', () => {
  const bg = (over: Partial<BackgroundEntry>): BackgroundEntry => ({ projectName: 'b', preview: '', src: 's', type: 'img', ...over })

  it('white first; a record of the white image is not listed twice', () => {
    const list = backgroundList([bg({ id: 1 }), bg({ id: 2, src: '/whitebg.png' }), bg({ id: 3, projectName: '__system_white_bg__' })])
    expect(list.map((e) => backgroundKey(e))).toEqual(['__system_white_bg__', '1'])
  })

  it.each([
    ['2', '2'],
    ['', '__system_white_bg__'],
    ['__system_white_bg__', '__system_white_bg__'],
    ['99', '__system_white_bg__'],
  ])('default background for stored id %j is %j', (stored, key) => {
    const list = backgroundList([bg({ id: 1 }), bg({ id: 2 })])
    expect(backgroundKey(defaultBackgroundOf(list, stored))).toBe(key)
  })

  it('only image backgrounds lend their reflection map', () => {
    expect(reflectionMapOf(bg({ reflection_hdri_path: ' HDRIs/x.jpg ' }))).toBe('HDRIs/x.jpg')
    expect(reflectionMapOf(bg({ type: 'video', reflection_hdri_path: 'HDRIs/x.jpg' }))).toBe('')
  })

  it('a background without thumbnail is a black item', () => {
    expect(sideMenuBackgroundItem(bg({ id: 4 }), '')).toEqual({ label: 'b', value: '4', color: '#000000' })
    expect(sideMenuBackgroundItem(bg({ id: 4 }), 'data:x')).toEqual({ label: 'b', value: '4', img: 'data:x' })
  })
})

describe('video frames', () => {
  it('a 10 s clip has 300 frames; 720 px turn once, 360 px half-way; wrapping both ways', () => {
    const n = frameCountOf(10)
    expect(n).toBe(300)
    expect(dragFrame(17, 720, n)).toBeCloseTo(17)
    expect(dragFrame(0, 360, n)).toBeCloseTo(150)
    expect(dragFrame(0, -24, n)).toBeCloseTo(290)
    expect(wrapFrame(-1, 300)).toBe(299)
    expect(wrapFrame(5, 0)).toBe(0)
  })

  it('frame times stay inside the clip', () => {
    expect(frameTime(150, 300, 10)).toBe(5)
    expect(frameTime(299.9, 300, 10)).toBeCloseTo(10 - 1 / 120)
    expect(frameTime(10, 300, 0)).toBe(0)
    expect(frameCountOf(Number.NaN)).toBe(0)
  })

  it('release speed: gone after a 120 ms pause, decayed before', () => {
    expect(releaseVelocity(100, 120)).toBe(0)
    expect(releaseVelocity(100, 0)).toBe(100)
    expect(releaseVelocity(100, 50)).toBeCloseTo(100 * Math.exp(-0.9))
  })
})
