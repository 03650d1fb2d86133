import { describe, expect, it } from 'vitest'
import {
  compressMessage,
  dateText,
  filterCaption,
  imageEditorWindow,
  isBlenderCapable,
  isImageEditable,
  repairedMoveTarget,
  selectedGroup,
  totalSize,
} from '../../src/admin/assets/libraryRules'
import type { AssetItem } from '../../src/api/types'

const item = (over: Partial<AssetItem>): AssetItem => ({
  id: 7,
  asset_type: 'image',
  name: '海报',
  original_name: '',
  file_path: '',
  preview_path: null,
  file_size: 0,
  tags: '[]',
  created_at: '',
  group_id: null,
  group_name: null,
  ...over,
})

describe('asset library rules', () => {
  it.each<[string, Partial<AssetItem>, boolean]>([
    ['a PNG', { original_name: 'a.PNG' }, true],
    ['a JPG', { original_name: 'photo.jpg' }, true],
    ['a JPEG by its stored path', { file_path: 'C:\\sitepack\\.assets\\x.jpeg' }, true],
    ['a WebP', { original_name: 'a.webp' }, false],
    ['a dot file', { original_name: '.png' }, false],
    ['a PNG name inside a folder with a dot', { original_name: '', file_path: '/a.png/readme' }, false],
    ['by its name at last', { name: 'scan.jpg' }, true],
    ['a model named .png', { asset_type: 'model', original_name: 'a.png' }, false],
  ])('image editable: %s', (_name, over, editable) => {
    expect(isImageEditable(item(over))).toBe(editable)
  })

  it.each<[Partial<AssetItem>, boolean]>([
    [{ asset_type: 'model', file_path: '/sitepack/.assets/m.GLB' }, true],
    [{ asset_type: 'model', file_path: '', name: 'x.glb' }, true],
    [{ asset_type: 'model', file_path: '/m.gltf' }, false],
    [{ asset_type: 'model', file_path: '/m.blend' }, false],
    [{ asset_type: 'image', file_path: '/m.glb' }, false],
  ])('Blender-capable %j: %s', (over, capable) => {
    expect(isBlenderCapable(item(over))).toBe(capable)
  })

  it('captions, vanished filter group and move target', () => {
    const groups = [{ id: 3, name: '展台视频', created_at: '' }]
    expect(['all', 'ungrouped', '3', '9'].map((f) => filterCaption(f, groups))).toEqual(['全部目录', '未分组', '展台视频', '全部目录'])
    expect(selectedGroup('9', groups)).toBeNull()
    expect(['ungrouped', '3', '9'].map((t) => repairedMoveTarget(t, groups))).toEqual(['ungrouped', '3', 'ungrouped'])
    expect(repairedMoveTarget('3', [])).toBe('ungrouped')
  })

  it.each<[number | null | undefined, number | null | undefined, string]>([
    [2_097_152, 1_048_576, '压缩完成，节省 1.0 MB（50.0%）'],
    [3000, 1000, '压缩完成，节省 2.0 KB（66.7%）'],
    [1000, 1000, '压缩完成，当前大小 1000 B'],
    [1000, 1500, '压缩完成，当前大小 1.5 KB'],
    [null, null, '压缩完成，当前大小 0 B'],
    [undefined, 0, '压缩完成，当前大小 0 B'],
  ])('CRF25 message %s -> %s', (before, after, text) => {
    expect(compressMessage(before, after)).toBe(text)
  })

  it('sizes and dates', () => {
    expect(totalSize([item({ file_size: 1536 }), item({ file_size: undefined as unknown as number }), item({ file_size: 512 })])).toBe(2048)
    expect(dateText('2026-03-04T05:06:07.123Z')).toBe('2026-03-04 05:06')
    expect(dateText('2026-03-04 05:06:07')).toBe('2026-03-04 05:06')
    expect(dateText(null)).toBe('')
  })

  it('the image editor window: label, query in order, title and sizes', () => {
    const a = item({ id: 12, name: 'A&B 海报', file_path: '/sitepack/.assets/x y.png', preview_path: '/sitepack/.assets/thumb_1.jpg' })
    const { label, options } = imageEditorWindow(a)
    expect(label).toBe('image-editor-12')
    expect(options).toEqual({
      url:
        'index.html#/test-image?assetId=12&assetPath=%2Fsitepack%2F.assets%2Fx+y.png&assetName=A%26B+%E6%B5%B7%E6%8A%A5' +
        '&previewPath=%2Fsitepack%2F.assets%2Fthumb_1.jpg',
      title: 'A&B 海报 - 图片编辑',
      width: 1480,
      height: 940,
      minWidth: 1180,
      minHeight: 780,
      center: true,
      resizable: true,
    })
    expect(imageEditorWindow({ ...a, preview_path: null }).options.url).not.toContain('previewPath')
  })
})
