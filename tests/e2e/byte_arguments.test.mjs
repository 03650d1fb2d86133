// Byte arguments cross from the page to a command as binary and reach it as the same bytes a list
// of numbers gives, at any depth of the arguments; a call past the byte cap is refused and the
// program goes on answering; a command with bytes never holds up the catalogue's commands.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { describe, test } from 'node:test'
import { inPage, useApp } from './lib/harness.mjs'

// The per-call cap lowered for this run (honoured only under automation), so the refusal is seen
// without sending half a gigabyte.
const CAP = 2 * 1024 * 1024

describe('byte arguments', () => {
  const ctx = useApp({ env: () => ({ PVQ_MAX_CALL_BYTES: String(CAP) }) })

  test('empty, single, offset views, buffers and number lists arrive as the same bytes', async () => {
    const r = await inPage(
      ctx.s,
      `const probe = (args) => __PVQ__.invoke('automation_byte_args', args).catch((e) => 'ERR:' + e);
       const buf = new Uint8Array([9, 0, 1, 2, 3, 255, 7, 8, 6]);
       return {
         empty: await probe({ fileData: new Uint8Array(0) }),
         emptyList: await probe({ fileData: [] }),
         one: await probe({ fileData: new Uint8Array([200]) }),
         odd: await probe({ fileData: new Uint8Array(buf.buffer, 3, 3) }),
         view: await probe({ fileData: new DataView(buf.buffer, 5, 1) }),
         wide: await probe({ fileData: new Uint16Array(buf.buffer, 2, 2) }),
         buffer: await probe({ fileData: buf.buffer.slice(7) }),
         list: await probe({ fileData: [0, 255, 16], holdMs: 0 }),
         outOfRange: await probe({ fileData: [1, 256] }),
         missing: await probe({ other: new Uint8Array([1]) }),
       }`,
    )
    assert.deepEqual(r.empty, { length: 0, sum: 0, head: [] })
    assert.deepEqual(r.emptyList, { length: 0, sum: 0, head: [] })
    assert.deepEqual(r.one, { length: 1, sum: 200, head: [200] })
    assert.deepEqual(r.odd, { length: 3, sum: 260, head: [2, 3, 255] })
    assert.deepEqual(r.view, { length: 1, sum: 255, head: [255] })
    assert.deepEqual(r.wide, { length: 4, sum: 261, head: [1, 2, 3, 255] })
    assert.deepEqual(r.buffer, { length: 2, sum: 14, head: [8, 6] })
    assert.deepEqual(r.list, { length: 3, sum: 271, head: [0, 255, 16] })
    assert.equal(r.outOfRange, 'ERR:invalid args `fileData` for command `automation_byte_args`: invalid value: integer `256`, expected u8')
    assert.equal(
      r.missing,
      'ERR:invalid args `fileData` for command `automation_byte_args`: command automation_byte_args missing required key fileData',
    )
  })

  test('typed arrays inside objects and lists reach the command as their lists of numbers', async () => {
    const r = await inPage(
      ctx.s,
      `const buf = new Uint8Array([9, 0, 1, 2, 3, 255, 7, 8, 6]);
       return await __PVQ__.invoke('automation_echo_args', {
         value: {
           item: { data: new Uint8Array(buf.buffer, 3, 3), name: 'x' },
           list: [new Uint8Array(0), 'a', new DataView(buf.buffer, 5, 1)],
           deep: { a: [[{ b: buf.buffer.slice(7), c: new Uint8Array([1]) }]] },
         },
       })`,
    )
    assert.deepEqual(r, {
      deep: { a: [[{ b: [8, 6], c: [1] }]] },
      item: { data: [2, 3, 255], name: 'x' },
      list: [[], 'a', [255]],
    })
  })

  test('a call past the byte cap is refused with its size and the program goes on answering', async () => {
    const r = await inPage(
      ctx.s,
      `const probe = (args) => __PVQ__.invoke('automation_byte_args', args).catch((e) => 'ERR:' + e);
       const cap = ${CAP};
       const over = await probe({ fileData: new Uint8Array(cap + 1) });
       const split = await probe({ fileData: new Uint8Array(cap / 2), more: { list: [new Uint8Array(cap / 2 + 1)] } });
       const exhibits = await __PVQ__.invoke('get_exhibits');
       const atCap = await probe({ fileData: new Uint8Array(cap).fill(1) });
       return { over, split, exhibits: Array.isArray(exhibits), atCap: atCap.length, sum: atCap.sum }`,
    )
    assert.equal(r.over, `ERR:byte arguments of one call are limited to ${CAP} bytes (this call sent ${CAP + 1} bytes)`)
    assert.equal(r.split, `ERR:byte arguments of one call are limited to ${CAP} bytes (this call sent ${CAP + 1} bytes)`)
    assert.equal(r.exhibits, true)
    assert.equal(r.atCap, CAP)
    assert.equal(r.sum, CAP)
  })

  test('a call declared past the cap is refused before its bytes are sent in pieces', async () => {
    // Large enough to be declared first and sent in pieces afterwards.
    const r = await inPage(
      ctx.s,
      `const big = new Uint8Array(20 * 1048576);
       const over = await __PVQ__.invoke('automation_byte_args', { fileData: big }).catch((e) => 'ERR:' + e);
       const after = await __PVQ__.invoke('automation_byte_args', { fileData: new Uint8Array([5]) });
       return { over, after: after.sum }`,
    )
    assert.equal(r.over, `ERR:byte arguments of one call are limited to ${CAP} bytes (this call sent ${20 * 1048576} bytes)`)
    assert.equal(r.after, 5)
  })

  test('a command holding bytes does not delay a catalogue command issued after it', async () => {
    const order = await inPage(
      ctx.s,
      `const order = [];
       let started;
       const running = new Promise((resolve) => (started = resolve));
       const stop = await __PVQ__.listen('automation:bytes-received', () => started());
       const upload = __PVQ__.invoke('automation_byte_args', { fileData: new Uint8Array(1 << 20), holdMs: 15000 })
         .then(() => order.push('bytes'));
       await running;
       await __PVQ__.invoke('get_exhibits').then(() => order.push('get_exhibits'));
       await upload;
       stop();
       return order`,
    )
    assert.deepEqual(order, ['get_exhibits', 'bytes'])
  })
})

// Bytes of more than one piece go ahead of their call and are stored as they arrive.
describe('large byte arguments', () => {
  const ctx = useApp()
  // A pattern with no period of a piece's length, so a piece out of place changes the sum and hash.
  const pattern = (n) => `const a = new Uint8Array(${n}); for (let i = 0; i < a.length; i++) a[i] = (i * 7 + (i >> 13)) & 255;`

  test('arrive whole at the command, beside another byte argument', async () => {
    const n = 20 * 1048576 + 3
    const r = await inPage(
      ctx.s,
      `${pattern(n)}
       let sum = 0; for (let i = 0; i < a.length; i++) sum += a[i];
       const got = await __PVQ__.invoke('automation_byte_args', { fileData: a, more: { list: [new Uint8Array(5)] } });
       return { got, sum, head: Array.from(a.subarray(0, 16)) }`,
    )
    assert.equal(r.got.length, n)
    assert.equal(r.got.sum, r.sum)
    assert.deepEqual(r.got.head, r.head)
  })

  test('an uploaded file is stored byte for byte', async () => {
    const n = 17 * 1048576 + 11
    const r = await inPage(
      ctx.s,
      `${pattern(n)}
       const stored = await __PVQ__.invoke('upload_asset', { fileData: a, originalName: 'big.glb' });
       return { path: (await __PVQ__.path.appDataDir()) + stored.file_path, size: stored.file_size }`,
    )
    assert.equal(r.size, n)
    const file = readFileSync(r.path)
    assert.equal(file.length, n)
    const want = Buffer.alloc(n)
    for (let i = 0; i < n; i++) want[i] = (i * 7 + (i >> 13)) & 255
    assert.equal(createHash('sha256').update(file).digest('hex'), createHash('sha256').update(want).digest('hex'))
  })
})
