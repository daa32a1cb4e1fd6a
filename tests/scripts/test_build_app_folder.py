#!/usr/bin/python3
"""build_app.py assembles the application folder afresh.

The real script runs on a tools cache holding stand-in tools (the real ones
are not needed to place files), over an application folder left by an earlier
build with stale files in it.
"""

from __future__ import annotations

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from support import REPO_ROOT, SCRIPTS, load_script

build_app = load_script("build_app")

SMALL = "ggml-small-q5_1.bin"
TURBO = "ggml-large-v3-turbo-q5_0.bin"


def tree(root: Path) -> set[str]:
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()}


class AppFolderTest(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="morvane-app-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.cache = self.dir / "cache"
        cache = build_app.Cache(self.cache)
        for spec in build_app.TOOLS:
            tool = cache.tool_path(spec)
            tool.parent.mkdir(parents=True)
            tool.write_text(f"#!/bin/sh\necho {spec.tool}\n")
            tool.chmod(0o755)
            (cache.source_dir(spec)).mkdir(parents=True)
            (cache.source_dir(spec) / "CMakeLists.txt").write_text("")
        self.executable = self.dir / "mirelande"
        self.executable.write_text("#!/bin/sh\n")
        self.executable.chmod(0o755)
        self.output = self.dir / "build" / "Mirelande"

    def assemble(self) -> subprocess.CompletedProcess:
        return subprocess.run(
            [sys.executable, str(SCRIPTS / "build_app.py"), "--cache-dir", str(self.cache),
             "--output", str(self.output), "--executable", str(self.executable)],
            capture_output=True, text=True, timeout=120)

    def write(self, relative: str, text: str = "x") -> Path:
        path = self.output / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    def test_only_the_application_remains_of_an_earlier_build(self) -> None:
        self.write("bin/mirelande", "old asan build")
        self.write("bin/stale-tool")
        self.write("resources/engine/old-engine.log")
        self.write("resources/models/.ggml-large-v3-turbo-q5_0.bin.partiel.ab12")
        self.write("resources/models/notes.txt")
        kept = self.write(f"resources/models/{SMALL}", "placed by hand")
        done = self.assemble()
        self.assertEqual(done.returncode, 0, done.stderr)

        repository_models = {f"resources/models/{name}" for name in build_app.MODEL_FILES
                             if (REPO_ROOT / "resources" / "models" / name).is_file()}
        expected = {
            "bin/mirelande",
            "resources/engine/whisper-cli",
            "resources/rewriter/llama-completion",
            "resources/Example/project.json",
            "resources/Example/example.wav",
            "share/icons/hicolor/scalable/apps/mirelande.svg",
            "share/applications/mirelande.desktop",
        } | repository_models
        if SMALL not in {Path(m).name for m in repository_models}:
            expected.add(f"resources/models/{SMALL}")
            self.assertEqual(kept.read_text(), "placed by hand")
        self.assertEqual(tree(self.output), expected)
        self.assertEqual((self.output / "bin/mirelande").read_bytes(), self.executable.read_bytes())
        self.assertTrue(os.access(self.output / "resources/engine/whisper-cli", os.X_OK))
        entry = (self.output / "share/applications/mirelande.desktop").read_text(encoding="utf-8")
        self.assertIn(f'Exec="{self.output / "bin" / "mirelande"}"', entry,
                      "the desktop entry names the final folder, not the one it was assembled in")
        self.assertEqual(sorted(p.name for p in self.output.parent.iterdir()), ["Mirelande"],
                         "no assembly folder is left beside it")

    def test_refuses_to_replace_a_folder_that_is_not_an_application(self) -> None:
        self.write("CMakeCache.txt")
        self.write("bin/mirelande")
        done = self.assemble()
        self.assertEqual(done.returncode, 1)
        self.assertIn("n'est pas un dossier d'application (il contient CMakeCache.txt)", done.stderr)
        self.assertEqual(tree(self.output), {"CMakeCache.txt", "bin/mirelande"})


class ModelsTest(unittest.TestCase):
    """Which models the new folder gets, from a repository of our own."""

    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="morvane-models-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.repository = self.dir / "repo" / "resources" / "models"
        self.repository.mkdir(parents=True)
        self.previous = self.dir / "previous"
        self.resources = self.dir / "new" / "resources"
        self.original_root = build_app.REPO_ROOT
        build_app.REPO_ROOT = self.dir / "repo"
        self.addCleanup(setattr, build_app, "REPO_ROOT", self.original_root)

    def install(self) -> str:
        progress = io.StringIO()
        with contextlib.redirect_stderr(progress):
            build_app.install_models(self.resources, self.previous, build_app.Progress(progress))
        return progress.getvalue()

    def test_repository_models_win_hand_placed_ones_stay_nothing_else_comes(self) -> None:
        (self.repository / TURBO).write_text("downloaded")
        (self.repository / ".Qwen3-4B-Instruct-2507-Q4_K_M.gguf.partiel.x1").write_text("half")
        old = self.previous / "resources" / "models"
        old.mkdir(parents=True)
        (old / TURBO).write_text("older turbo")
        (old / SMALL).write_text("placed by hand")
        (old / "readme.txt").write_text("?")
        self.install()
        models = self.resources / "models"
        self.assertEqual(sorted(p.name for p in models.iterdir()), [TURBO, SMALL])
        self.assertEqual((models / TURBO).read_text(), "downloaded")
        self.assertEqual((models / SMALL).read_text(), "placed by hand")
        self.assertEqual((old / SMALL).read_text(), "placed by hand",
                         "the old folder stays whole until it is replaced")
        self.assertEqual((models / TURBO).stat().st_ino, (self.repository / TURBO).stat().st_ino,
                         "a model is linked, not copied")

    def test_no_model_anywhere_says_how_to_get_them(self) -> None:
        said = self.install()
        self.assertFalse((self.resources / "models").exists())
        self.assertIn("scripts/download_model.sh", said)


if __name__ == "__main__":
    unittest.main()
