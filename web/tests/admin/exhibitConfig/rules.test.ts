import { describe, expect, it } from 'vitest'
import { formatLength, lengthOptions, parseLength, switchUnit, setNumber } from '../../../src/features/exhibitConfig/lengthValue'
import { configPageReturnTarget, editorReturnRoute } from '../../../src/features/exhibitConfig/returnTarget'
import { isGlbModelPath, screenPosText, shownTabs } from '../../../src/features/exhibitConfig/tabRules'
import { QUALITY_GROUPS, fieldDisabled, groupsOpenedBySwitches } from '../../../src/features/exhibitConfig/renderQualityPanel'
import { duplicateMessage, duplicateNames } from '../../../src/features/exhibitConfig/saveDraft'
import { exhibitIdOf, previewStyle } from '../../../src/admin/exhibitConfig/pageRules'
import { renderQualityKeys } from '../../../src/scene/renderQuality'

describe('length values', () => {
  const px = lengthOptions({})
  const percentDefault = lengthOptions({ defaultUnit: '%', pxRange: [0, 1200], percentRange: [0, 100] })
  it.each([
    ['20px', percentDefault, '20px'],
    ['abc', px, '0px'],
    ['abc', percentDefault, '0%'],
    ['12.50px', px, '12.5px'],
    ['700px', px, '600px'],
    ['-700px', px, '-600px'],
    ['12PX', px, '12px'],
    ['30', percentDefault, '30%'],
    [' 7.125% ', px, '7.13%'],
    ['80%', px, '50%'],
    ['1e3px', px, '0px'],
    [null, px, '0px'],
  ])('%j -> %s', (text, options, expected) => {
    expect(formatLength(parseLength(text, options))).toBe(expected)
  })

  it('switching the unit clamps into the new range', () => {
    const shown = parseLength('20px', percentDefault)
    expect(shown).toEqual({ number: 20, unit: 'px' })
    expect(formatLength(switchUnit(shown, '%', percentDefault))).toBe('20%')
    expect(formatLength(switchUnit({ number: 900, unit: 'px' }, '%', percentDefault))).toBe('100%')
  })

  it('a number entry that is not finite becomes 0 within the range', () => {
    expect(setNumber({ number: 5, unit: 'px' }, Number.NaN, px)).toEqual({ number: 0, unit: 'px' })
    expect(setNumber({ number: 5, unit: '%' }, undefined, lengthOptions({ percentRange: [10, 20] }))).toEqual({ number: 10, unit: '%' })
  })
})

describe('tabs', () => {
  const names = (type: string, plus: boolean) => shownTabs(type, plus).map((t) => t.name)
  it.each([
    ['m3d', ['basic', 'model', 'animation', 'tpoints', 'buttons', 'postprocess', 'intro', 'json']],
    ['vd', ['basic', 'video', 'intro', 'json']],
    ['gaussian_test', ['basic', 'model', 'intro', 'json']],
    ['demo_test', ['basic', 'intro', 'json']],
    ['', ['basic', 'intro', 'json']],
  ])('%s shows %j', (type, expected) => {
    expect(names(type, true)).toEqual(expected)
  })

  it('plus off disables animation, points and buttons only', () => {
    expect(
      shownTabs('m3d', false)
        .filter((t) => t.disabled)
        .map((t) => t.name),
    ).toEqual(['animation', 'tpoints', 'buttons'])
    expect(shownTabs('m3d', true).some((t) => t.disabled)).toBe(false)
  })

  it.each([
    ['/x/m.GLB', true],
    ['  /x/m.glb ', true],
    ['/x/m.gltf', false],
    ['', false],
    [null, false],
  ])('Blender for %j: %s', (path, shown) => expect(isGlbModelPath(path)).toBe(shown))

  it.each([
    [{ x: 0.5, y: 0.304 }, ' x: 0.50, y: 0.30'],
    [{ x: '0.5', y: 0.3 }, '-'],
    [{ x: 0.5 }, '-'],
    [null, '-'],
  ])('screen position %j -> %j', (pos, text) => expect(screenPosText(pos)).toBe(text))
})

describe('render-quality panel', () => {
  it('has six groups and 26 controls covering every key but the hemisphere light', () => {
    expect(QUALITY_GROUPS.map((g) => g.name)).toEqual(['basic', 'gi', 'denoise', 'light', 'ssr', 'traa'])
    const keys = QUALITY_GROUPS.flatMap((g) => g.fields.map((f) => f.key))
    expect(keys).toHaveLength(26)
    expect(new Set(keys)).toEqual(new Set(renderQualityKeys.filter((k) => k !== 'hemisphereLightIntensity')))
  })

  it('SSR and denoise fields wait for their switch; switches open their group', () => {
    const ssrQuality = QUALITY_GROUPS[4].fields[1]
    expect(fieldDisabled(ssrQuality, { ssrEnabled: false })).toBe(true)
    expect(fieldDisabled(ssrQuality, { ssrEnabled: true })).toBe(false)
    expect(fieldDisabled(QUALITY_GROUPS[0].fields[0], {})).toBe(false)
    expect(groupsOpenedBySwitches(['basic'], { ssrEnabled: true, denoiseEnabled: false })).toEqual(['basic', 'ssr'])
    expect(groupsOpenedBySwitches(['basic', 'ssr'], { ssrEnabled: false, denoiseEnabled: true })).toEqual(['basic', 'ssr', 'denoise'])
  })
})

describe('return targets', () => {
  it.each([
    ['/admin', '/admin', '/admin'],
    ['/main', '/main', '/main'],
    ['/main?editor=1', '/admin', '/exhibit-config/7'],
    ['/main?x=1&editor=1&lockExhibitId=7', '/admin', '/exhibit-config/7'],
    ['x', '/admin', '/exhibit-config/7'],
    ['//h', '/admin', '/exhibit-config/7'],
    [undefined, '/admin', '/exhibit-config/7'],
    [['/admin'], '/admin', '/exhibit-config/7'],
  ])('%j: page %s, editor %s', (returnTo, page, editor) => {
    expect(configPageReturnTarget(returnTo)).toBe(page)
    expect(editorReturnRoute(returnTo, 7)).toBe(editor)
  })

  it('the editor without a locked id goes to the administration', () => {
    expect(editorReturnRoute('x', null)).toBe('/admin')
  })
})

describe('page rules', () => {
  it.each([
    ['12', 12],
    ['007', 7],
    ['abc', null],
    ['1.5', null],
    ['', null],
    [undefined, null],
  ])('id %j -> %j', (param, id) => expect(exhibitIdOf(param)).toBe(id))

  it('places the previewed medium by its offset', () => {
    expect(previewStyle('-120px').top).toBe('calc(50% + -120px)')
    expect(previewStyle('10%').top).toBe('calc(50% + 10%)')
    expect(previewStyle('bad').top).toBe('calc(50% + 0px)')
  })

  it('finds repeated point keys and button labels', () => {
    const names = duplicateNames([{ key: 'A' }, { key: 'B' }, { key: 'A' }, { key: 'A' }], [{ label: '按钮1' }, { label: '按钮1' }])
    expect(names).toEqual(['A', '按钮1'])
    expect(duplicateMessage(names)).toBe('以下名称重复，保存后只保留最后一项：A、按钮1。是否继续保存？')
    expect(duplicateNames([{ key: 'A' }], [{ label: 'A' }])).toEqual([])
  })
})
