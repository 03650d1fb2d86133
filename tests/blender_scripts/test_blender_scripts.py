"""The showcase's Blender scripts and add-on, run under python3 with the stub bpy."""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STUB = os.path.join(HERE, "stub")
SCRIPTS = os.path.join(HERE, "..", "..", "src", "media", "blender_scripts")
IMPORT_SCRIPT = os.path.join(SCRIPTS, "blender_asset_helper.py")
EXPORT_SCRIPT = os.path.join(SCRIPTS, "blender_blend_export_helper.py")
ADDON = os.path.join(SCRIPTS, "blender_pvq_exporter.py")


def run_script(script, args, **env):
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log.json")
        full_env = dict(os.environ, PYTHONPATH=STUB, STUB_BPY_LOG=log, **env)
        p = subprocess.run([sys.executable, script] + args, env=full_env, capture_output=True, text=True, timeout=60)
        with open(log, encoding="utf-8") as f:
            record = json.load(f)
    return p, record["calls"], record["scenes"]


class ImportScript(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.glb = os.path.join(self.tmp.name, "model one.glb")
        with open(self.glb, "wb") as f:
            f.write(b"glTF")
        self.blend = os.path.join(self.tmp.name, "sub", "model one.blend")

    def tearDown(self):
        self.tmp.cleanup()

    def test_operator_calls_and_property(self):
        p, calls, scenes = run_script(IMPORT_SCRIPT, ["--", self.glb, self.blend])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(calls, [
            ["wm.read_factory_settings", {"use_empty": True}],
            ["preferences.addon_enable", {"module": "io_scene_gltf2"}],
            ["import_scene.gltf", {"filepath": self.glb}],
            ["wm.save_as_mainfile", {"filepath": self.blend, "check_existing": False, "copy": False, "compress": False}],
        ])
        self.assertEqual(scenes, [{"pvq_export_glb_path": self.glb}])
        self.assertEqual(p.stdout, "[pvq] blend created: " + self.blend + "\n")
        self.assertTrue(os.path.isdir(os.path.dirname(self.blend)))

    def test_relative_paths_are_made_absolute(self):
        p, calls, _ = run_script(IMPORT_SCRIPT, ["--", os.path.relpath(self.glb), "rel.blend"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(calls[2][1]["filepath"], self.glb)
        self.assertEqual(calls[3][1]["filepath"], os.path.abspath("rel.blend"))

    def test_failures(self):
        rows = [
            ([self.glb, self.blend], {}, "missing '--' arguments"),
            (["--", self.glb], {}, "expected <glb_path> <blend_path>"),
            (["--", self.glb + ".none", self.blend], {}, "GLB not found: " + self.glb + ".none"),
            (["--", self.glb, self.blend], {"STUB_BPY_FAIL": "import_scene.gltf"}, "stub failure"),
        ]
        for args, env, text in rows:
            p, _, _ = run_script(IMPORT_SCRIPT, args, **env)
            self.assertEqual(p.returncode, 1, text)
            self.assertTrue(p.stderr.startswith("[pvq] blender asset helper failed: " + text + "\n"), p.stderr)
            self.assertIn("Traceback", p.stderr)
            self.assertEqual(p.stdout, "")


class ExportScript(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.blend = os.path.join(self.tmp.name, "chair.blend")
        with open(self.blend, "wb") as f:
            f.write(b"BLENDER")
        self.glb = os.path.join(self.tmp.name, "out", "chair.glb")

    def tearDown(self):
        self.tmp.cleanup()

    def test_operator_calls_and_property_on_every_scene(self):
        p, calls, scenes = run_script(EXPORT_SCRIPT, ["--", self.blend, self.glb], STUB_BPY_SCENES="3")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(calls, [
            ["wm.read_factory_settings", {"use_empty": True}],
            ["wm.open_mainfile", {"filepath": self.blend}],
            ["preferences.addon_enable", {"module": "io_scene_gltf2"}],
            ["wm.save_mainfile", {"check_existing": False, "compress": False}],
            ["export_scene.gltf", {"filepath": self.glb, "export_format": "GLB",
                                   "export_animation_mode": "ACTIVE_ACTIONS", "check_existing": False}],
        ])
        self.assertEqual(scenes, [{"pvq_export_glb_path": self.glb}] * 3)
        self.assertEqual(p.stdout, "[pvq] glb exported: " + self.glb + "\n")

    def test_failures(self):
        rows = [
            (["--", self.blend], {}, "expected <blend_path> <glb_path>"),
            (["--", self.blend + ".x", self.glb], {}, "Blend not found: " + self.blend + ".x"),
            (["--", self.blend, self.glb], {"STUB_BPY_EXPORT": "CANCELLED"}, "GLB export did not finish successfully"),
        ]
        for args, env, text in rows:
            p, _, _ = run_script(EXPORT_SCRIPT, args, **env)
            self.assertEqual(p.returncode, 1, text)
            self.assertTrue(p.stderr.startswith("[pvq] blender blend export helper failed: " + text + "\n"), p.stderr)


def load_addon():
    sys.path.insert(0, STUB)
    try:
        import bpy
        spec = importlib.util.spec_from_file_location("blender_pvq_exporter", ADDON)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return bpy, module
    finally:
        sys.path.remove(STUB)


class Addon(unittest.TestCase):
    def setUp(self):
        self.bpy, self.addon = load_addon()
        self.bpy.CALLS.clear()
        self.bpy.REGISTERED.clear()
        self.bpy.data.scenes[0].clear()
        for key in ("STUB_BPY_NO_GLTF", "STUB_BPY_EXPORT"):
            os.environ.pop(key, None)

    def test_plain_ascii(self):
        with open(ADDON, "rb") as f:
            self.assertTrue(all(b < 128 for b in f.read()))

    def test_metadata_and_classes(self):
        info = self.addon.bl_info
        self.assertEqual(info["name"], "PVQ GLB Export")
        self.assertEqual(info["version"], (1, 0, 0))
        self.assertEqual(info["blender"], (4, 5, 0))
        self.assertEqual(info["location"], "View3D > Sidebar > Halvane")
        self.assertEqual(info["description"], "Export GLB back to the asset library source path")
        self.assertEqual(info["category"], "Import-Export")
        self.assertEqual(self.addon.EXPORT_PATH_KEY, "pvq_export_glb_path")
        op = self.addon.PVQ_OT_export_asset_glb
        self.assertEqual((op.bl_idname, op.bl_label, op.bl_description),
                         ("pvq.export_asset_glb", "同步 GLB 模型", "覆盖同步到资产库中的原始 GLB 模型"))
        panel = self.addon.PVQ_PT_asset_export_panel
        self.assertEqual((panel.bl_label, panel.bl_space_type, panel.bl_region_type, panel.bl_category),
                         ("GLB 同步", "VIEW_3D", "UI", "Halvane"))

        class Layout:
            def __init__(self):
                self.buttons = []

            def operator(self, idname, icon=None):
                self.buttons.append((idname, icon))

        p = panel()
        p.layout = Layout()
        p.draw(self.bpy.context)
        self.assertEqual(p.layout.buttons, [("pvq.export_asset_glb", "EXPORT")])

    def test_register_order(self):
        self.addon.register()
        self.addon.unregister()
        self.assertEqual(self.bpy.REGISTERED, [
            ("register", "PVQ_OT_export_asset_glb"), ("register", "PVQ_PT_asset_export_panel"),
            ("unregister", "PVQ_PT_asset_export_panel"), ("unregister", "PVQ_OT_export_asset_glb"),
        ])

    def run_operator(self):
        op = self.addon.PVQ_OT_export_asset_glb()
        return op.execute(self.bpy.context), op.reports

    def test_without_target_nothing_is_written(self):
        self.bpy.data.scenes[0]["pvq_export_glb_path"] = "   "
        result, reports = self.run_operator()
        self.assertEqual(result, {"CANCELLED"})
        self.assertEqual(reports, [(["ERROR"], "当前文件不是由资产库生成，或未记录导出目标")])
        self.assertEqual(self.bpy.CALLS, [])

    def test_export_over_the_recorded_glb(self):
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "new", "model.glb")
            self.bpy.data.scenes[0]["pvq_export_glb_path"] = "  " + target + " "
            result, reports = self.run_operator()
            self.assertEqual(result, {"FINISHED"})
            self.assertEqual(reports, [(["INFO"], "GLB 模型已同步")])
            self.assertTrue(os.path.isdir(os.path.dirname(target)))
        self.assertEqual(self.bpy.CALLS, [
            ("preferences.addon_enable", {"module": "io_scene_gltf2"}),
            ("export_scene.gltf", {"filepath": target, "export_format": "GLB",
                                   "export_animation_mode": "ACTIVE_ACTIONS", "check_existing": False}),
        ])

    def test_export_failures(self):
        self.bpy.data.scenes[0]["pvq_export_glb_path"] = "/tmp/pvq-addon-test.glb"
        os.environ["STUB_BPY_NO_GLTF"] = "1"
        result, reports = self.run_operator()
        self.assertEqual((result, reports), ({"CANCELLED"}, [(["ERROR"], "当前 Blender 未提供 glTF 导出器")]))
        del os.environ["STUB_BPY_NO_GLTF"]
        os.environ["STUB_BPY_EXPORT"] = "CANCELLED"
        result, reports = self.run_operator()
        self.assertEqual((result, reports), ({"CANCELLED"}, [(["ERROR"], "GLB 模型同步失败")]))


if __name__ == "__main__":
    unittest.main()
