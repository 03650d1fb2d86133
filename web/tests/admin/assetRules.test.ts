import { describe, expect, it } from 'vitest'
import { chosenPaths, fileNameOf, pickerTitle, repairedGroupFilter, uploadFilter, uploadGroupId } from '../../src/features/assetPicker/assetRules'

describe('asset rules', () => {
  it.each<[string, string, string, string]>([
    ['model', '', '选择模型', '模型文件'],
    ['video', '', '选择视频', '视频文件'],
    ['audio', '', '选择音频', '音频文件'],
    ['image', '', '选择图片', '图片文件'],
    ['', '', '选择资源', '所有支持的文件'],
    ['toString', '', '选择资源', '所有支持的文件'],
    ['image', '选择背景图', '选择背景图', '图片文件'],
  ])('type %j, title %j', (type, title, shownTitle, filterName) => {
    expect(pickerTitle(type, title)).toBe(shownTitle)
    expect(uploadFilter(type).name).toBe(filterName)
  })

  it('offers the 18 supported extensions together', () => {
    expect(uploadFilter(null).extensions).toEqual([
      'glb',
      'blend',
      'gltf',
      'obj',
      'fbx',
      'ply',
      'splat',
      'spz',
      'ksplat',
      'mp4',
      'webm',
      'mov',
      'mp3',
      'wav',
      'jpg',
      'jpeg',
      'png',
      'webp',
    ])
  })

  it('groups of uploads and filters after a group load', () => {
    const groups = [{ id: 5 }, { id: 12 }]
    expect([uploadGroupId('all', groups), uploadGroupId('ungrouped', groups), uploadGroupId('12', groups), uploadGroupId('7', groups)]).toEqual([
      null,
      null,
      12,
      null,
    ])
    expect(['all', 'ungrouped', '5', '7'].map((f) => repairedGroupFilter(f, groups))).toEqual(['all', 'ungrouped', '5', 'all'])
  })

  it('file names and dialog answers', () => {
    expect(fileNameOf('C:\\media\\a b.mp4')).toBe('a b.mp4')
    expect(fileNameOf('/home/op/x.glb')).toBe('x.glb')
    expect(chosenPaths(null)).toEqual([])
    expect(chosenPaths('/a')).toEqual(['/a'])
    expect(chosenPaths(['/a', ''])).toEqual(['/a'])
  })
})
