"""A stand-in for Blender's bpy module, enough for the showcase's scripts and add-on.

Operator calls are recorded in CALLS as (name, keyword arguments). Environment:
  STUB_BPY_LOG         file that receives CALLS and the scenes' properties as JSON at exit
  STUB_BPY_FAIL        operator name ("import_scene.gltf") that raises RuntimeError("stub failure")
  STUB_BPY_EXPORT      result set of export_scene.gltf, comma-separated (default FINISHED)
  STUB_BPY_NO_GLTF     when set, export_scene offers no gltf operator
  STUB_BPY_SCENES      number of scenes in bpy.data (default 1)
"""
import atexit
import json
import os

CALLS = []
REGISTERED = []


class _Scene(dict):
    def __init__(self, name):
        super().__init__()
        self.name = name


class _Data:
    def __init__(self):
        self.scenes = [_Scene("Scene%d" % i) for i in range(int(os.environ.get("STUB_BPY_SCENES", "1")))]


data = _Data()


class _Context:
    @property
    def scene(self):
        return data.scenes[0] if data.scenes else None


context = _Context()


class _Op:
    def __init__(self, name):
        self.name = name

    def __call__(self, **kwargs):
        CALLS.append((self.name, kwargs))
        if os.environ.get("STUB_BPY_FAIL") == self.name:
            raise RuntimeError("stub failure")
        if self.name == "export_scene.gltf":
            return set(os.environ.get("STUB_BPY_EXPORT", "FINISHED").split(","))
        return {"FINISHED"}


class _Module:
    def __init__(self, name, ops):
        self._name = name
        self._ops = ops

    def __getattr__(self, op):
        if op.startswith("_") or op not in self.__dir__():
            raise AttributeError(op)
        return _Op(self._name + "." + op)

    def __dir__(self):
        ops = list(self._ops)
        if self._name == "export_scene" and os.environ.get("STUB_BPY_NO_GLTF"):
            ops.remove("gltf")
        return ops


class _Ops:
    wm = _Module("wm", ["read_factory_settings", "open_mainfile", "save_mainfile", "save_as_mainfile"])
    preferences = _Module("preferences", ["addon_enable"])
    import_scene = _Module("import_scene", ["gltf"])
    export_scene = _Module("export_scene", ["gltf"])


ops = _Ops()


class _Types:
    class Operator:
        def __init__(self):
            self.reports = []

        def report(self, kind, message):
            self.reports.append((sorted(kind), message))

    class Panel:
        pass


types = _Types()


class _Utils:
    @staticmethod
    def register_class(cls):
        REGISTERED.append(("register", cls.__name__))

    @staticmethod
    def unregister_class(cls):
        REGISTERED.append(("unregister", cls.__name__))


utils = _Utils()


def _dump():
    path = os.environ.get("STUB_BPY_LOG")
    if not path:
        return
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"calls": CALLS, "scenes": [dict(s) for s in data.scenes]}, f)


atexit.register(_dump)
