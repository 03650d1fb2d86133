"""Shared by the Python integration scripts: checks with a pass/fail count, and pvq-invoke calls."""
import json
import subprocess
import sys

_counts = {"passed": 0, "failed": 0}


def check(name, want, got):
    if want != got:
        _counts["failed"] += 1
        print(f"FAIL {name}: expected {want!r} got {got!r}")
    else:
        _counts["passed"] += 1
        print(f"ok {name}")


def batch(invoke, *calls):
    """Runs (cmd, args) pairs in one pvq-invoke --batch process; one answer object per call."""
    lines = "".join(json.dumps({"cmd": c, "args": a}) + "\n" for c, a in calls)
    out = subprocess.run([invoke, "--batch"], input=lines, capture_output=True, text=True, check=True).stdout
    return [json.loads(l) for l in out.splitlines()]


def finish():
    print(f"{_counts['passed']} passed, {_counts['failed']} failed")
    sys.exit(1 if _counts["failed"] else 0)
