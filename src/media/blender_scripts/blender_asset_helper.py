# Run by Blender in the background: imports a GLB into an empty scene and saves it as a .blend
# file that remembers the GLB's path for the add-on's write-back.
#   blender --background --factory-startup --python-exit-code 1 --python <this> -- <glb_path> <blend_path>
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
        raise RuntimeError("expected <glb_path> <blend_path>")
    return os.path.abspath(args[0]), os.path.abspath(args[1])


def main():
    glb_path, blend_path = script_args()
    if not os.path.isfile(glb_path):
        raise RuntimeError("GLB not found: " + glb_path)
    blend_dir = os.path.dirname(blend_path)
    if blend_dir:
        os.makedirs(blend_dir, exist_ok=True)

    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.preferences.addon_enable(module="io_scene_gltf2")
    bpy.ops.import_scene.gltf(filepath=glb_path)

    bpy.context.scene[EXPORT_PATH_KEY] = glb_path
    bpy.ops.wm.save_as_mainfile(filepath=blend_path, check_existing=False, copy=False, compress=False)
    print("[pvq] blend created: " + blend_path)


try:
    main()
except Exception as exc:
    print("[pvq] blender asset helper failed: " + str(exc), file=sys.stderr)
    traceback.print_exc()
    raise
