# Halvane GLB sync: a button in the 3D view's sidebar that writes the open scene back over the GLB
# it was made from (the path recorded in the scene by the showcase's Blender runs).
# Plain ASCII on purpose: Chinese texts are written as escapes.
import os

import bpy

bl_info = {
    "name": "PVQ GLB Export",
    "author": "Halvane",
    "version": (1, 0, 0),
    "blender": (4, 5, 0),
    "location": "View3D > Sidebar > Halvane",
    "description": "Export GLB back to the asset library source path",
    "category": "Import-Export",
}

EXPORT_PATH_KEY = "pvq_export_glb_path"


def gltf_exporter_available():
    try:
        bpy.ops.preferences.addon_enable(module="io_scene_gltf2")
    except Exception:
        pass
    return "gltf" in dir(bpy.ops.export_scene)


class PVQ_OT_export_asset_glb(bpy.types.Operator):
    bl_idname = "pvq.export_asset_glb"
    bl_label = "\u540c\u6b65 GLB \u6a21\u578b"
    bl_description = "\u8986\u76d6\u540c\u6b65\u5230\u8d44\u4ea7\u5e93\u4e2d\u7684\u539f\u59cb GLB \u6a21\u578b"

    def execute(self, context):
        target = str(context.scene.get(EXPORT_PATH_KEY, "") or "").strip()
        if not target:
            self.report({"ERROR"}, "\u5f53\u524d\u6587\u4ef6\u4e0d\u662f\u7531\u8d44\u4ea7\u5e93\u751f\u6210\uff0c\u6216\u672a\u8bb0\u5f55\u5bfc\u51fa\u76ee\u6807")
            return {"CANCELLED"}
        if not gltf_exporter_available():
            self.report({"ERROR"}, "\u5f53\u524d Blender \u672a\u63d0\u4f9b glTF \u5bfc\u51fa\u5668")
            return {"CANCELLED"}
        target = os.path.abspath(target)
        target_dir = os.path.dirname(target)
        if target_dir:
            os.makedirs(target_dir, exist_ok=True)
        result = bpy.ops.export_scene.gltf(
            filepath=target,
            export_format="GLB",
            export_animation_mode="ACTIVE_ACTIONS",
            check_existing=False,
        )
        if "FINISHED" not in result:
            self.report({"ERROR"}, "GLB \u6a21\u578b\u540c\u6b65\u5931\u8d25")
            return {"CANCELLED"}
        self.report({"INFO"}, "GLB \u6a21\u578b\u5df2\u540c\u6b65")
        return {"FINISHED"}


class PVQ_PT_asset_export_panel(bpy.types.Panel):
    bl_label = "GLB \u540c\u6b65"
    bl_space_type = "VIEW_3D"
    bl_region_type = "UI"
    bl_category = "Halvane"

    def draw(self, context):
        self.layout.operator(PVQ_OT_export_asset_glb.bl_idname, icon="EXPORT")


CLASSES = (PVQ_OT_export_asset_glb, PVQ_PT_asset_export_panel)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)


def unregister():
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)


if __name__ == "__main__":
    register()
