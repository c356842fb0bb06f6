#!/usr/bin/env python3
"""Runs the command blocks of the manual that are marked to run (fenced as
```sh test```): each page's blocks in order, as one bash script with
`set -euo pipefail`, in a fresh folder laid out like a checkout whose
`build/release` is the build under test, with the build's programs first on
PATH and private per-user folders. Every process a page leaves running is
ended with it. Usage: run_docs.py SOURCE_DIR BUILD_DIR [PAGE...]"""

import os
import re
import signal
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")
TIMEOUT = 240


def marked_blocks(text):
    """The bodies of the page's ```sh test``` blocks, in order."""
    blocks, body, marked = [], None, False
    for line in text.splitlines():
        fence = FENCE.match(line)
        if fence and body is None:
            body, marked = [], fence.group(1).split() == ["sh", "test"]
        elif fence:
            if marked:
                blocks.append("\n".join(body))
            body = None
        elif body is not None:
            body.append(line)
    if body is not None:
        raise ValueError("a code block is not closed")
    return blocks


def checkout_like(folder, source, build):
    os.makedirs(os.path.join(folder, "build"))
    os.symlink(build, os.path.join(folder, "build", "release"))
    for name in ("scripts", "demo", "tests", "resources"):
        os.symlink(os.path.join(source, name), os.path.join(folder, name))


def environment(folder, build):
    env = dict(os.environ)
    env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_STATE_HOME", "state"), ("PELMO_LOG_DIR", "log")):
        env[name] = os.path.join(folder, sub)
    env.pop("APPDATA", None)
    env["PELMO_UNATTENDED"] = "1"
    return env


def run_page(page, source, build):
    blocks = marked_blocks(open(page, encoding="utf-8").read())
    if not blocks:
        return True
    with tempfile.TemporaryDirectory(prefix="pelmo-docs-") as folder:
        work = os.path.join(folder, "checkout")
        os.makedirs(work)
        checkout_like(work, source, build)
        script = "set -euo pipefail\n" + "\n".join(blocks) + "\n"
        log_path = os.path.join(folder, "output.log")
        # Output goes to a file: a server the page leaves in the background
        # would hold a pipe open after the script has ended.
        with open(log_path, "w") as log:
            process = subprocess.Popen(["bash", "-c", script], cwd=work,
                                       env=environment(folder, build), start_new_session=True,
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT)
            try:
                process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            finally:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        output = open(log_path, encoding="utf-8", errors="replace").read()
    name = os.path.relpath(page, source)
    if process.returncode != 0:
        print("FAIL %s (%d blocks, exit status %s):\n%s" % (name, len(blocks),
                                                          process.returncode, output))
        return False
    print("ok %s (%d blocks)" % (name, len(blocks)))
    return True


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, build = (os.path.abspath(p) for p in sys.argv[1:3])
    pages = sys.argv[3:] or sorted(
        [os.path.join(source, "README.md")] +
        [os.path.join(source, "docs", n) for n in os.listdir(os.path.join(source, "docs"))
         if n.endswith(".md")])
    results = [run_page(page, source, build) for page in pages]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
