import { describe, expect, it } from 'vitest'
import { normalizeRenderMode, probeWebGpu } from '../../src/scene/renderMode'

describe('normalizeRenderMode', () => {
  it.each([
    ['WebGPU ', 'gpu', 'gpu'],
    ['gpu', 'webgl', 'gpu'],
    ['legacy', 'gpu', 'webgl'],
    [' WEBGL', 'gpu', 'webgl'],
    ['auto', 'gpu', 'gpu'],
    ['auto', 'webgl', 'webgl'],
    [null, 'webgl', 'webgl'],
    [undefined, undefined, 'gpu'],
  ] as const)('%s with fallback %s gives %s', (value, fallback, expected) => {
    expect(normalizeRenderMode(value, fallback)).toBe(expected)
  })
})

describe('probeWebGpu', () => {
  it.each([
    ['no navigator', undefined, { supported: false, reason: '当前运行环境未提供 WebGPU 接口' }],
    ['no gpu', {}, { supported: false, reason: '当前运行环境未提供 WebGPU 接口' }],
    ['no request function', { gpu: {} }, { supported: false, reason: '当前运行环境未提供 WebGPU 接口' }],
    ['no adapter', { gpu: { requestAdapter: async () => null } }, { supported: false, reason: '当前设备未返回可用 GPU 适配器' }],
    ['an adapter', { gpu: { requestAdapter: async () => ({}) } }, { supported: true, reason: '' }],
    [
      'a throwing request',
      {
        gpu: {
          requestAdapter: async () => {
            throw new Error('denied')
          },
        },
      },
      { supported: false, reason: 'denied' },
    ],
    [
      'a throw without message',
      {
        gpu: {
          requestAdapter: async () => {
            throw 'x'
          },
        },
      },
      { supported: false, reason: 'WebGPU 适配器初始化失败' },
    ],
  ])('%s', async (_, nav, expected) => {
    expect(await probeWebGpu(nav as never)).toEqual(expected)
  })
})
