// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { BLENDER_HINT_KEY, showConfigBlenderHint, showLibraryBlenderHint } from '../../src/shared/blenderHint'
import { feedback } from '../support/fakeFeedback'

vi.mock('../../src/shared/feedback', () => import('../support/fakeFeedback'))

beforeEach(() => {
  feedback.reset()
  localStorage.clear()
})

describe('the one-time Blender hint', () => {
  it('is shown once, with the add-on path escaped in its grey box, and never again', async () => {
    await showLibraryBlenderHint(`C:\\a&b\\<x>"'.py`)
    expect(feedback.alerts).toHaveLength(1)
    const [html, title, options] = feedback.alerts[0] as [string, string, Record<string, unknown>]
    expect(title).toBe('Blender 插件')
    expect(options).toEqual({ confirmButtonText: '知道了', dangerouslyUseHTMLString: true })
    expect(html).toContain('如需在 Blender 里同步回 GLB 模型，请先到“系统设置 &gt; Blender 工具”点击“安装插件”。')
    expect(html).toContain('安装完成后，再去 Blender 的“编辑 &gt; 偏好设置 &gt; 插件”里手动勾选启用。')
    expect(html).toContain('内置插件资源：C:\\a&amp;b\\&lt;x&gt;&quot;&#39;.py')
    expect(localStorage.getItem(BLENDER_HINT_KEY)).toBe('1')
    await showLibraryBlenderHint('x')
    await showConfigBlenderHint()
    expect(feedback.alerts).toHaveLength(1)
  })

  it.each<[string, boolean | Error]>([
    ['closed another way', false],
    ['a box that fails', new Error('gone')],
  ])('counts as shown when %s; the configuration tabs share the key', async (_name, answer) => {
    feedback.alertAnswer = answer
    await showConfigBlenderHint()
    expect(feedback.alerts[0].slice(0, 2)).toEqual([
      '如需在 Blender 里同步回 GLB 模型，请先到“系统设置 > Blender 工具”点击“安装插件”。安装完成后，再去 Blender 的“编辑 > 偏好设置 > 插件”里手动勾选启用。',
      'Blender 插件',
    ])
    await showLibraryBlenderHint('')
    expect(feedback.alerts).toHaveLength(1)
  })

  it('without a path there is no grey box', async () => {
    await showLibraryBlenderHint(null)
    expect(feedback.alerts[0][0]).not.toContain('内置插件资源')
  })
})
