// The injected page shim (src/shell/shim.js) run over a fake message channel and fetch: which
// calls go as text and how byte arguments, at any depth, leave as one binary body with their places.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import type { PvqShim } from '../../src/bridge/shim'

const source = readFileSync(fileURLToPath(new URL('../../../src/shell/shim.js', import.meta.url)), 'utf8')
  .replace('__PVQ_LABEL__', '"main"')
  .replace('__PVQ_TOKEN__', '"token-1"')
  .replace('__PVQ_MEDIA_BASE__', '""')

// The shim with its window's byte cap filled in.
const withCap = (cap: number) => source.replace('__PVQ_MAX_CALL_BYTES__', String(cap))

interface Sent {
  command: string
  args: unknown
  layout: [string, number][]
  body: number[]
}

function loadShim(reply = '1{"ok":true}', status = 200, cap = 512 << 20) {
  const posted: { t: string; c: string; a: string }[] = []
  const sent: Promise<Sent>[] = []
  const win: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        pvq: {
          postMessage: async (m: { t: string; c: string; a: string }) => {
            posted.push(m)
            return '1null'
          },
        },
      },
    },
    fetch: async (url: string, init: RequestInit) => {
      expect(url).toBe('/__pvq__/fs/invoke')
      const h = init.headers as Record<string, string>
      expect(h['X-PVQ-Token']).toBe('token-1')
      const layout = h['X-PVQ-Bytes'].split(';').map((item): [string, number] => {
        const [p, n] = item.split('=')
        return [decodeURIComponent(p), Number(n)]
      })
      sent.push(
        new Response(init.body).arrayBuffer().then((b) => ({
          command: decodeURIComponent(h['X-PVQ-Command']),
          args: JSON.parse(decodeURIComponent(h['X-PVQ-Args'])),
          layout,
          body: Array.from(new Uint8Array(b)),
        })),
      )
      return new Response(reply, { status })
    },
  }
  class FakeElement {
    setAttribute() {}
  }
  class FakeMedia extends FakeElement {}
  new Function('window', 'HTMLMediaElement', 'HTMLSourceElement', 'Element', withCap(cap))(win, FakeMedia, FakeMedia, FakeElement)
  return { shim: win.__PVQ__ as PvqShim, posted, sent }
}

interface Request {
  op: string
  headers: Record<string, string>
  size: number
  answer: (status: number, text: string) => void
}

// A shim whose page-file requests wait until the test answers them, one by one.
function heldShim(cap = 512 << 20) {
  const requests: Request[] = []
  const win: Record<string, unknown> = {
    webkit: { messageHandlers: { pvq: { postMessage: async () => '1null' } } },
    fetch: (url: string, init: RequestInit) =>
      new Promise<Response>((done) => {
        const body = init.body as Uint8Array | undefined
        requests.push({
          op: url.replace('/__pvq__/fs/', ''),
          headers: init.headers as Record<string, string>,
          size: body ? body.byteLength : 0,
          answer: (status, text) => done(new Response(text, { status })),
        })
      }),
  }
  class FakeElement {
    setAttribute() {}
  }
  new Function('window', 'HTMLMediaElement', 'HTMLSourceElement', 'Element', withCap(cap))(win, FakeElement, FakeElement, FakeElement)
  return { shim: win.__PVQ__ as PvqShim, requests }
}

const settle = () => new Promise((done) => setTimeout(done, 0))
const MiB = 1 << 20

describe('page shim large byte arguments', () => {
  it('sends the call and its first pieces at once, each naming the same spool and layout', async () => {
    const { shim, requests } = heldShim()
    const result = shim.invoke('probe', { fileData: new Uint8Array(40 * MiB + 1) })
    await settle()
    // No request waited for an answer: the call, then three pieces under way.
    expect(requests.map((r) => r.op)).toEqual(['invoke', 'invoke-append', 'invoke-append', 'invoke-append'])
    const handle = requests[0].headers['X-PVQ-Handle']
    expect(handle).toMatch(/^[0-9a-f]{9,16}$/)
    for (const r of requests) {
      expect(r.headers['X-PVQ-Handle']).toBe(handle)
      expect(r.headers['X-PVQ-Bytes']).toBe(`${encodeURIComponent('/fileData')}=${40 * MiB + 1}`)
    }
    expect(requests[0].size).toBe(0)
    // Each answered piece lets the next one go, until every byte left once.
    for (let i = 1; i < requests.length; i++) {
      requests[i].answer(200, '')
      await settle()
    }
    const pieces = requests.filter((r) => r.op === 'invoke-append')
    expect(pieces.map((r) => [Number(r.headers['X-PVQ-Offset']), r.size])).toEqual([0, 1, 2, 3, 4, 5].map((i) => [i * 8 * MiB, i < 5 ? 8 * MiB : 1]))
    requests[0].answer(200, '1{"length":1}')
    await expect(result).resolves.toEqual({ length: 1 })
    // Another call names another spool.
    void shim.invoke('probe', { fileData: new Uint8Array(20 * MiB) }).catch(() => {})
    await settle()
    expect(requests[requests.length - 3].headers['X-PVQ-Handle']).not.toBe(handle)
  })

  it('stops sending pieces once one is refused, and rejects with its reason', async () => {
    const { shim, requests } = heldShim()
    const result = shim.invoke('probe', { fileData: new Uint8Array(64 * MiB) }).catch((e) => `refused: ${e}`)
    await settle()
    requests[1].answer(400, "the call's bytes could not be stored: No space left on device")
    await settle()
    requests[2].answer(200, '')
    requests[3].answer(200, '')
    await settle()
    expect(requests).toHaveLength(4)
    requests[0].answer(400, "the call's bytes could not be stored: No space left on device")
    expect(await result).toBe("refused: the call's bytes could not be stored: No space left on device")
  })

  it('sends only the call, without a byte, when it is over the cap', async () => {
    const refusal = 'byte arguments of one call are limited to 20971520 bytes (this call sent 20971521 bytes)'
    const { shim, requests } = heldShim(20 * MiB)
    const result = shim.invoke('probe', { fileData: new Uint8Array(20 * MiB + 1) })
    await settle()
    expect(requests.map((r) => [r.op, r.size, r.headers['X-PVQ-Handle']])).toEqual([['invoke', 0, undefined]])
    requests[0].answer(413, refusal)
    await expect(result).rejects.toBe(refusal)
  })
})

describe('page shim byte arguments', () => {
  it('sends typed arrays at any depth as one body, each at its JSON pointer', async () => {
    const { shim, posted, sent } = loadShim()
    const buf = new Uint8Array([9, 0, 1, 2, 3, 255, 7, 8, 6]).buffer
    await expect(
      shim.invoke('probe', {
        name: 'x',
        item: { data: new Uint8Array(buf, 3, 3), keep: [1, 2] },
        list: [new Uint8Array(0), 'a', new DataView(buf, 5, 1)],
        deep: { a: { b: [[{ c: new Uint16Array(buf, 2, 2) }]] } },
        'a/b': { '~': buf.slice(7) },
      }),
    ).resolves.toEqual({ ok: true })
    expect(posted).toEqual([])
    expect(await Promise.all(sent)).toEqual([
      {
        command: 'probe',
        args: {
          name: 'x',
          item: { data: null, keep: [1, 2] },
          list: [null, 'a', null],
          deep: { a: { b: [[{ c: null }]] } },
          'a/b': { '~': null },
        },
        layout: [
          ['/item/data', 3],
          ['/list/0', 0],
          ['/list/2', 1],
          ['/deep/a/b/0/0/c', 4],
          ['/a~1b/~0', 2],
        ],
        body: [2, 3, 255, 255, 1, 2, 3, 255, 8, 6],
      },
    ])
  })

  it.each<[string, Record<string, unknown>, [string, number][], number[]]>([
    ['an empty array', { fileData: new Uint8Array(0) }, [['/fileData', 0]], []],
    ['one byte', { fileData: new Uint8Array([200]) }, [['/fileData', 1]], [200]],
    ['a view at an odd offset', { fileData: new Uint8Array([5, 6, 7, 8]).subarray(1, 2) }, [['/fileData', 1]], [6]],
    ['a number list under fileData', { fileData: [0, 255, 16] }, [['/fileData', 3]], [0, 255, 16]],
    [
      'the same array twice',
      ((a) => ({ x: a, y: [a] }))(new Uint8Array([1, 2])),
      [
        ['/x', 2],
        ['/y/0', 2],
      ],
      [1, 2, 1, 2],
    ],
  ])('%s', async (_name, args, layout, body) => {
    const { shim, sent } = loadShim()
    await shim.invoke('probe', args)
    const [call] = await Promise.all(sent)
    expect(call.layout).toEqual(layout)
    expect(call.body).toEqual(body)
  })

  it('keeps texts without binary on the message channel, numbers lists included', async () => {
    const { shim, posted, sent } = loadShim()
    await shim.invoke('probe', { fileData: [1, 256], other: [1, 2], at: new Date(0) })
    await shim.invoke('probe')
    expect(sent).toEqual([])
    expect(posted).toEqual([
      { t: 'token-1', c: 'probe', a: '{"fileData":[1,256],"other":[1,2],"at":"1970-01-01T00:00:00.000Z"}' },
      { t: 'token-1', c: 'probe', a: '{}' },
    ])
  })

  it('writes the bytes of a plugin call as numbers in its text', async () => {
    const { shim, posted } = loadShim()
    await shim.emit('e', { data: new Uint8Array([1, 2]), deep: [new Uint16Array([258])] })
    expect(JSON.parse(posted[0].a)).toEqual({ event: 'e', payload: { data: [1, 2], deep: [[2, 1]] } })
  })

  it("rejects with the program's refusal text", async () => {
    const refusal = 'byte arguments of one call are limited to 4 bytes (this call sent 5 bytes)'
    const { shim } = loadShim(refusal, 413)
    await expect(shim.invoke('probe', { fileData: new Uint8Array(5) })).rejects.toBe(refusal)
  })
})
