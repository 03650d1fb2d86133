-- A catalogue whose answers exercise every value kind the listing and the display configuration
-- write: escapes, non-ASCII text, numbers of every form, absent and blank values, documents that
-- are malformed, too deep or not objects, and child rows that override or fall back to config_json.
INSERT INTO settings (key, value) VALUES ('project_dir', '/srv/show') ON CONFLICT(key) DO UPDATE SET value = excluded.value;

INSERT INTO exhibits (id, project_name, description, preview_path, model_path, video_path, item_type, audio_path,
  config_json, sort_order, created_at, updated_at, display_name, title_name, plus_mode, hdr_map, sao_enabled,
  bloom_enabled, anim_mode, intro_text, intro_audio, intro_mode, is_default, is_enabled, include_in_loop, folder_name)
VALUES
 (1, 'plain', NULL, '/sitepack/exhibit_a/p.jpg', '/sitepack/exhibit_a/model.glb', '', 'm3d', NULL, NULL, 0,
  '2024-01-02 03:04:05', '2024-01-02 03:04:05', NULL, 0, 1, NULL, 1, 1, 'loop', NULL, NULL, 'once', 1, 1, 1, 'exhibit_a'),
 (2, '青花瓷 "quoted" \ back/slash', 'tab' || char(9) || 'nl' || char(10) || 'cr' || char(13) || 'bell' || char(7)
  || 'bs' || char(8) || 'ff' || char(12) || 'us' || char(31) || 'del' || char(127) || 'nul?' || ' é ß ∑ 😀 ' || char(8232),
  'exhibit_b\p.jpg', 'C:\models\vase.glb', '  ', 'vd', 'relative/a.mp3',
  '{ "zeta": [1, 2.5, -0.0, 1e300, 1E-7, 12.0, 0.1, 100000000000000000000, 18446744073709551615, -9223372036854775808, true, false, null],
     "alpha": {"b": 2, "a": 1, "a": 3}, "model": {"scale": 1.5, "position": [0, 1, 2]},
     "esc": "\u00e9\/\b\f\n\r\t\u0001\u001f\u007f\ud83d\ude00 \"q\" \\", "sao": true,
     "bloom": {"strength": 0.75, "stu": false, "radius": 3}, "anim": "x", "intro": {"extra": [], "text": "old"},
     "plus_tpoints": {"stale": {}}, "buttons": {"stale": 1}, "im": ["stale.jpg"], "plus_anim": {"fps": 1},
     "id": 999, "project_name": "stale", "item_type": "stale", "model_path": "stale", "name": "stale",
     "": "empty key", "Ω": {"nested": {"deeper": [{"k": "v"}, []]}} }',
  -3, '2024-02-03 04:05:06', NULL, '展示名', 1, 0, 'GSG_PRO_STUDIOS_METAL_039.jpg', 0, 1, 'spin',
  '介绍 "intro"', '/sitepack/b/intro.mp3', 'loop', NULL, NULL, NULL, 'exhibit_b'),
 (3, 'fallbacks', 'd', NULL, '/home/user/m.glb', NULL, 'm3d', '/sitepack/c/a.mp3',
  '{"buttons": {"Play": {"video": "v.mp4", "mode": " loop ", "videoPos": {"y": 40}}, "Bare": "v.mp4",
    "Frac": {"videoPos": {"y": 12.5}, "mode": 5}, "Blank": {"videoPos": {"y": "  "}, "video": null}},
    "im": ["a.jpg", "  ", {"file_name": "b.webm"}, {"path": 5, "file_name": "c.png"}, 7,
           {"path": " d.MOV ", "type": " IMAGE ", "viewerPos": {"y": -4}}, {"path": "e.png", "type": "gif"}],
    "plus_anim": {"fps": 24, "spite": [1, 2, 3, 4]}}',
  5, '2024-03-04 05:06:07', '2024-03-04 05:06:08', NULL, 0, 1, NULL, 1, 0, 'loop', NULL, NULL, 'once', 0, 0, 0, NULL),
 (4, 'malformed', NULL, NULL, 'models/x.glb', NULL, 'gaussian_test', NULL, '{"a": 1,', 5,
  '2024-04-05 06:07:08', NULL, NULL, 0, 1, NULL, 1, 1, 'loop', 'text', NULL, 'once', 0, 1, 1, 'exhibit_d'),
 (5, 'not an object', NULL, NULL, NULL, NULL, 'demo_test', NULL, '[1, 2]', 7,
  NULL, NULL, NULL, 0, 1, NULL, 1, 1, 'loop', NULL, NULL, 'once', 0, 1, 1, 'exhibit_e'),
 (6, 'blank gallery', NULL, NULL, NULL, NULL, 'm3d', NULL, '{"im": ["", "  "], "buttons": [], "sao": {"stu": "yes"}}', 7,
  NULL, NULL, NULL, 2, 1, NULL, 1, 1, 'loop', NULL, NULL, 'once', 0, 1, 1, 'exhibit_f'),
 (7, 'null anim mode', NULL, NULL, NULL, NULL, 'm3d', NULL, NULL, 8,
  NULL, NULL, NULL, 0, 1, NULL, 1, 1, NULL, NULL, NULL, 'once', 0, 1, 1, 'exhibit_g'),
 (8, 'deep', NULL, NULL, '/sitepack/exhibit_h/m.glb', NULL, 'm3d', NULL,
  '{"keep": 1, "d": ' || replace(hex(zeroblob(130)), '00', '[') || replace(hex(zeroblob(130)), '00', ']') || '}', 9,
  NULL, NULL, NULL, 0, 1, NULL, 1, 1, 'loop', NULL, NULL, 'once', 0, 1, 1, 'exhibit_h'),
 (9, 'bad point', NULL, NULL, NULL, NULL, 'm3d', NULL, NULL, 10,
  NULL, NULL, NULL, 0, 1, NULL, 1, 1, 'loop', NULL, NULL, 'once', 0, 1, 1, 'exhibit_i'),
 (10, 'bad text', NULL, NULL, NULL, NULL, 'm3d', NULL, NULL, 11,
  NULL, NULL, NULL, 0, 1, NULL, 1, 1, 'loop', CAST(X'61FF62' AS TEXT), NULL, 'once', 0, 1, 1, 'exhibit_j'),
 (11, 'wide ints', NULL, NULL, '/sitepack', NULL, 'm3d', NULL, '{"big": 9223372036854775807, "neg": -1}', 2147483647,
  NULL, NULL, NULL, 0, 1, NULL, 1, 1, 'loop', NULL, NULL, 'once', 5, -1, 2, '');

-- Points: keys answered in key order whatever their sort order; REAL columns of every form.
INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, name, label_font_size, info, screen_pos_x, screen_pos_y,
  damping, focus_scale, video, video_pos_x, video_pos_y, audio, audio_mode, text, sort_order) VALUES
 (2, 'pt_10', 'ten', NULL, NULL, 0.1, 1e16, 9e999, -9e999, NULL, '1px', NULL, NULL, 'once', NULL, 0),
 (2, 'pt_02', '二 "two"', 200, 'info' || char(10), 5, -0.0, 1e-5, 123456789.125, '/sitepack/v.mp4', NULL, ' 10px ', 'a.mp3',
  'loop', 'text', 1),
 (2, 'PT_01', NULL, -3, '', 1e15, 1e21, 0.30000000000000004, 2, '', '', '', '', '', '', 2),
 (9, 'pt_01', NULL, 13, NULL, NULL, 0.5, 0.3, 2, NULL, NULL, NULL, NULL, 'once', NULL, 0);

-- Buttons: a repeated label keeps the later row; modes and offsets trimmed or defaulted.
INSERT INTO exhibit_plus_buttons (exhibit_id, label, video, mode, video_pos_y, sort_order) VALUES
 (2, 'b', 'first.mp4', 'loop', '1px', 0),
 (2, 'a', '', '   ', NULL, 1),
 (2, 'b', 'second.mp4', ' once ', '  ', 2),
 (2, '按钮', NULL, 'loop', ' 3px ', 3);

INSERT INTO exhibit_plus_anim (exhibit_id, fps, spite_start, spite_end, assemble_start, assemble_end, idle_start, idle_end)
VALUES (2, 60, 1, NULL, 51, 100, NULL, 300), (4, 29.97, 1, 2, 3, 4, 5, 6);

INSERT INTO exhibit_images (exhibit_id, file_name, item_type, viewer_pos_x, viewer_pos_y, sort_order) VALUES
 (2, 'z.jpg', ' VIDEO ', '1px', ' 2px ', 0),
 (2, 'clip.MOV', 'gif', NULL, NULL, 1),
 (2, '.mp4', '', '', '', 2),
 (2, ' spaced name.png ', 'image', NULL, '-7%', 3);
