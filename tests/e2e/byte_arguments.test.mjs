// Byte arguments cross from the page to a command as binary and reach it as the same bytes a list
// of numbers gives; a command with bytes never holds up the catalogue's commands.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { inPage, useApp } from './lib/harness.mjs'

describe('byte arguments', () => {
  const ctx = useApp()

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

  test('a command holding bytes does not delay a catalogue command issued after it', async () => {
    const order = await inPage(
      ctx.s,
      `const order = [];
       let started;
       const running = new Promise((resolve) => (started = resolve));
       const stop = await __PVQ__.listen('automation:bytes-received', () => started());
       const upload = __PVQ__.invoke('automation_byte_args', { fileData: new Uint8Array(1 << 20), holdMs: 3000 })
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
