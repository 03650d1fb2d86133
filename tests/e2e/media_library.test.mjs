// The media library through the page's command bridge in the real program: uploads from bytes and
// from a local path, listing with filters, groups, file information and deletion.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { inPage, PNG_1X1, rejectionOf, useApp } from './lib/harness.mjs'

describe('media library', () => {
  // Local files the page may read lie in the program's own folders or were picked in a dialog.
  const incoming = (home) => join(home.dataDir, 'incoming')
  const outside = (home) => join(home.root, 'outside')
  const ctx = useApp({
    prepare: (home) => {
      for (const dir of [incoming(home), outside(home)]) mkdirSync(dir, { recursive: true })
      writeFileSync(join(incoming(home), 'Chair.glb'), 'glTF-model')
      writeFileSync(join(incoming(home), 'Empty.png'), '')
      writeFileSync(join(outside(home), 'secret.jpg'), 'private')
    },
  })
  let s
  before(() => {
    s = ctx.s
  })

  test('an upload from bytes and one from a path become listed assets', async () => {
    const png = Array.from(PNG_1X1)
    const r = await inPage(
      s,
      `const [png, source] = arguments;
       const group = await __PVQ__.invoke('create_asset_group', { name: ' 展台 ' });
       const image = await __PVQ__.invoke('upload_asset', { fileData: png, originalName: 'Dot.PNG', name: null, tags: ['展台'], groupId: null });
       const model = await __PVQ__.invoke('upload_asset_from_path', { sourcePath: source, name: null, tags: null, groupId: group.id });
       // Key order is checked inside the page: the driver's own serialisation does not keep it.
       return { group, image, model, imageKeys: JSON.stringify(Object.keys(image)),
                all: await __PVQ__.invoke('list_assets', { assetType: null, search: null, groupFilter: null }),
                grouped: await __PVQ__.invoke('list_assets', { groupFilter: String(group.id) }),
                tagged: await __PVQ__.invoke('list_assets', { search: '展台' }) }`,
      [png, join(incoming(ctx.home), 'Chair.glb')],
    )
    assert.equal(r.group.name, '展台')
    assert.deepEqual(JSON.parse(r.imageKeys), [
      'id',
      'asset_type',
      'name',
      'original_name',
      'file_path',
      'preview_path',
      'file_size',
      'tags',
      'created_at',
      'group_id',
      'group_name',
    ])
    assert.equal(r.image.asset_type, 'image')
    assert.equal(r.image.name, 'Dot')
    assert.equal(r.image.file_size, PNG_1X1.length)
    assert.equal(r.image.tags, '["展台"]')
    assert.match(r.image.file_path, /^\/sitepack\/\.assets\/preview_\d+_\d+\.png$/)
    assert.match(r.image.preview_path, /^\/sitepack\/\.assets\/thumb_\d+(_\d+)?\.jpg$/)
    assert.ok(existsSync(join(ctx.home.dataDir, r.image.preview_path)))
    assert.equal(r.model.asset_type, 'model')
    assert.equal(r.model.name, 'Chair')
    assert.equal(r.model.group_name, '展台')
    assert.equal(r.all.length, 2)
    assert.deepEqual(
      r.grouped.map((a) => a.id),
      [r.model.id],
    )
    assert.deepEqual(
      r.tagged.map((a) => a.id),
      [r.image.id],
    )
  })

  test('file information, refusals and deletion answer through the bridge', async () => {
    const r = await inPage(
      s,
      `const [asset] = await __PVQ__.invoke('list_assets', { assetType: 'model' });
       const info = await __PVQ__.invoke('get_project_file_info', { filePath: asset.file_path });
       const deleted = await __PVQ__.invoke('delete_asset', { id: asset.id });
       const after = await __PVQ__.invoke('get_project_file_info', { filePath: asset.file_path });
       return { asset, info, deleted, after, left: (await __PVQ__.invoke('list_assets', {})).length }`,
    )
    assert.equal(r.info.exists, true)
    assert.equal(r.info.extension, 'glb')
    assert.equal(r.info.size, 10)
    assert.equal(r.info.size_mb, '0.00')
    assert.equal(r.deleted, null)
    assert.deepEqual(r.after, { exists: false, path: r.asset.file_path })
    assert.equal(r.left, 1)
    assert.ok(!existsSync(join(ctx.home.dataDir, r.asset.file_path)))

    const cases = [
      [`__PVQ__.invoke('list_assets', { groupFilter: 'All' })`, '无效的分组筛选参数'],
      [`__PVQ__.invoke('upload_asset', { fileData: [1], originalName: 'readme' })`, '不支持的文件类型: bin'],
      [`__PVQ__.invoke('remove_project_file', { filePath: '/sitepack/../pvq.db' })`, '非法文件路径'],
      [`__PVQ__.invoke('create_asset_group', { name: '展台' })`, '分组名称已存在'],
      [`__PVQ__.invoke('upload_asset', { fileData: [], originalName: 'empty.png' })`, '文件为空: 0 bytes'],
      [`__PVQ__.invoke('upload_asset_from_path', { sourcePath: ${JSON.stringify(join(incoming(ctx.home), 'Empty.png'))} })`, '文件为空: 0 bytes'],
    ]
    for (const [call, text] of cases) {
      const e = await rejectionOf(s, `return await ${call}`)
      assert.equal(e.text, text, call)
    }
    assert.ok(existsSync(join(ctx.home.dataDir, 'pvq.db')))
  })

  test('uploads from a path and file information reach only files the page may read', async () => {
    const forbidden = (p) => `forbidden path: ${p}, it is outside the file access scope of this window`
    const secret = join(outside(ctx.home), 'secret.jpg')
    const before = await inPage(s, `return (await __PVQ__.invoke('list_assets', {})).length`)
    const cases = [
      ['upload_asset_from_path', { sourcePath: secret }, `复制文件失败: ${forbidden(secret)}`],
      ['upload_asset_from_path', { sourcePath: '/etc/passwd.jpg' }, `复制文件失败: ${forbidden('/etc/passwd.jpg')}`],
      ['get_project_file_info', { filePath: '/etc/shadow' }, forbidden('/etc/shadow')],
      ['get_project_file_info', { filePath: secret }, forbidden(secret)],
    ]
    for (const [command, args, text] of cases) {
      const e = await rejectionOf(s, `return await __PVQ__.invoke(arguments[0], arguments[1])`, [command, args])
      assert.equal(e.text, text, `${command} ${JSON.stringify(args)}`)
    }
    assert.equal(await inPage(s, `return (await __PVQ__.invoke('list_assets', {})).length`), before)
    const stored = readdirSync(join(ctx.home.dataDir, 'sitepack', '.assets'))
    assert.ok(!stored.some((f) => f.endsWith('.jpg') && !f.startsWith('thumb_')), stored.join(' '))
  })
})
