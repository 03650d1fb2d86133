// Byte arguments cross from the page to a command as binary and reach it as the same bytes a list
// of numbers gives, at any depth of the arguments; a call past the byte cap is refused and the
// program goes on answering; a command with bytes never holds up the catalogue's commands.
import assert from 'node:assert/strict'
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
    assert.equal(
      r.outOfRange,
      'ERR:invalid args `fileData` for command `automation_byte_args`: invalid value: integer `256`, expected u8',
    )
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
