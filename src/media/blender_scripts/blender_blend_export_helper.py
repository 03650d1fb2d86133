# Run by Blender in the background: opens an uploaded .blend file, records the GLB's path in every
# scene, saves the file in place and exports the GLB beside it.
#   blender --background --factory-startup --python-exit-code 1 --python <this> -- <blend_path> <glb_path>
import os
import sys
import traceback

import bpy

EXPORT_PATH_KEY = "pvq_export_glb_path"


def script_args():
    argv = sys.argv
    if "--" not in argv:
        raise RuntimeError("missing '--' arguments")
    args = argv[argv.index("--") + 1:]
    if len(args) < 2:
        raise RuntimeError("expected <blend_path> <glb_path>")
    return os.path.abspath(args[0]), os.path.abspath(args[1])


def main():
    blend_path, glb_path = script_args()
    if not os.path.isfile(blend_path):
        raise RuntimeError("Blend not found: " + blend_path)
    glb_dir = os.path.dirname(glb_path)
    if glb_dir:
        os.makedirs(glb_dir, exist_ok=True)

    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.wm.open_mainfile(filepath=blend_path)
    bpy.ops.preferences.addon_enable(module="io_scene_gltf2")

    for scene in bpy.data.scenes:
        scene[EXPORT_PATH_KEY] = glb_path
    if bpy.context.scene is not None:
        bpy.context.scene[EXPORT_PATH_KEY] = glb_path

    bpy.ops.wm.save_mainfile(check_existing=False, compress=False)
    result = bpy.ops.export_scene.gltf(
        filepath=glb_path,
        export_format="GLB",
        export_animation_mode="ACTIVE_ACTIONS",
        check_existing=False,
    )
    if "FINISHED" not in result:
        raise RuntimeError("GLB export did not finish successfully")
    print("[pvq] glb exported: " + glb_path)


try:
    main()
except Exception as exc:
    print("[pvq] blender blend export helper failed: " + str(exc), file=sys.stderr)
    traceback.print_exc()
    raise
