#!/usr/bin/python3
"""Model downloads: only the expected, complete model is kept.

The completion model is checked by its GGUF header and size, on files written
by gguf-py (the upstream writer, from the llama.cpp tree of the tools cache),
then cut or altered; the speech models by the real download_model.sh, run on
file:// addresses. Both record the SHA-256 of a first good download and refuse
any later file that differs from it.
"""

from __future__ import annotations

import contextlib
import hashlib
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
rewriter = load_script("download_rewriter_model")

GGUF_PY = build_app.Cache(build_app.default_cache_root()).source_dir(build_app.LLAMA) / "gguf-py"
sys.path.insert(0, str(GGUF_PY))
try:
    import numpy as np
    import gguf
except ImportError as error:  # pragma: no cover - reported as the test's failure
    raise SystemExit(f"gguf-py ({GGUF_PY}) and numpy are needed: {error}. "
                     "Run scripts/build_app.py --tools-only and install python3-numpy.")

MODEL = rewriter.MODEL_NAME


def write_gguf(path: Path, architecture: str = "qwen3") -> None:
    """A small GGUF with a string array, an F32 and a Q4_K tensor, as llama.cpp files are."""
    writer = gguf.GGUFWriter(str(path), architecture)
    writer.add_architecture()
    writer.add_name("fixture")
    writer.add_token_list(["<a>", "<b>", "c"])
    writer.add_uint32("fixture.count", 3)
    writer.add_tensor("norm.weight", np.ones(64, dtype=np.float32))
    block = np.arange(2 * 144, dtype=np.uint8).reshape(2, 144)  # two Q4_K blocks
    writer.add_tensor("blk.0.weight", block, raw_dtype=gguf.GGMLQuantizationType.Q4_K)
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


class Workspace(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="morvane-models-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.checksums = self.dir / "models.sha256"
        self.checksums.write_text("# empreintes\n", encoding="utf-8")

    def recorded(self) -> dict[str, str]:
        lines = [line.split() for line in self.checksums.read_text(encoding="utf-8").splitlines()]
        return {fields[1]: fields[0] for fields in lines if len(fields) == 2 and not fields[0].startswith("#")}


class GgufCheckTest(Workspace):
    def setUp(self) -> None:
        super().setUp()
        self.good = self.dir / "good.gguf"
        write_gguf(self.good)
        self.data = self.good.read_bytes()

    def variant(self, data: bytes) -> Path:
        path = self.dir / f"variant-{len(list(self.dir.iterdir()))}.gguf"
        path.write_bytes(data)
        return path

    def test_refuses_what_llama_completion_could_not_load(self) -> None:
        other_architecture = self.dir / "llama.gguf"
        write_gguf(other_architecture, "llama")
        cases = [
            ("last tensor cut short", self.variant(self.data[:-1]), "est tronqué"),
            ("cut inside the header", self.variant(self.data[:40]), "est tronqué : son en-tête GGUF"),
            ("empty", self.variant(b""), "n'est pas un fichier GGUF"),
            ("an error page", self.variant(b"<!DOCTYPE html><html>Not found</html>"), "n'est pas un fichier GGUF"),
            ("version 1", self.variant(self.data[:4] + (1).to_bytes(4, "little") + self.data[8:]), "de version 1"),
            ("another model", other_architecture, "architecture « llama » au lieu de « qwen3 »"),
        ]
        for name, path, message in cases:
            with self.subTest(name):
                with self.assertRaises(rewriter.DownloadError) as caught:
                    rewriter.check_gguf(path, MODEL)
                self.assertIn(message, str(caught.exception))

    def test_accepts_the_complete_file(self) -> None:
        rewriter.check_gguf(self.good, MODEL)
        rewriter.check_gguf(self.variant(self.data + b"\0" * 7), MODEL)  # trailing padding

    def test_first_good_file_records_its_sha256_then_a_different_one_is_refused(self) -> None:
        with contextlib.redirect_stdout(io.StringIO()):
            rewriter.verify(self.good, MODEL, self.checksums)
            self.assertEqual(self.recorded(), {MODEL: hashlib.sha256(self.data).hexdigest()})
            rewriter.verify(self.good, MODEL, self.checksums)  # matches what was recorded
            other = self.dir / "other.gguf"
            write_gguf(other)
            with other.open("ab") as out:
                out.write(b"x")  # complete, good header, other bytes
            with self.assertRaises(rewriter.DownloadError) as caught:
                rewriter.verify(other, MODEL, self.checksums)
        self.assertIn("empreinte SHA-256 inattendue", str(caught.exception))
        self.assertEqual(len(self.recorded()), 1)

    def test_recording_keeps_the_last_line_of_a_file_without_final_newline(self) -> None:
        self.checksums.write_text("# empreintes", encoding="utf-8")
        with contextlib.redirect_stdout(io.StringIO()):
            rewriter.verify(self.good, MODEL, self.checksums)
        self.assertEqual(self.checksums.read_text(encoding="utf-8").splitlines(),
                         ["# empreintes", f"{hashlib.sha256(self.data).hexdigest()}  {MODEL}"])


class RewriterDownloadTest(Workspace):
    """The real script's command line, fed by file:// addresses."""

    def run_script(self, source: Path, dest: Path) -> subprocess.CompletedProcess:
        env = dict(os.environ, MORVANE_MODELS_SHA256=str(self.checksums))
        return subprocess.run(
            [sys.executable, str(SCRIPTS / "download_rewriter_model.py"),
             "--url", source.as_uri(), "--dest", str(dest)],
            env=env, capture_output=True, text=True, timeout=120)

    def test_good_file_is_kept_and_a_truncated_one_leaves_nothing(self) -> None:
        good = self.dir / "served.gguf"
        write_gguf(good)
        dest = self.dir / "models"
        done = self.run_script(good, dest)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual((dest / MODEL).read_bytes(), good.read_bytes())
        self.assertIn(MODEL, self.recorded())
        self.assertIn("resources/models", done.stdout.splitlines()[-1])

        truncated = self.dir / "cut.gguf"
        truncated.write_bytes(good.read_bytes()[:-100])
        fresh = self.dir / "other-models"
        self.checksums.write_text("", encoding="utf-8")
        failed = self.run_script(truncated, fresh)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("est tronqué", failed.stderr)
        self.assertEqual(list(fresh.iterdir()), [], "no model and no partial file is left")
        self.assertEqual(self.recorded(), {}, "nothing is recorded for a refused file")


class SpeechDownloadTest(Workspace):
    """download_model.sh, copied with its published SHA-1 table pointed at the fixtures."""

    TURBO = "ggml-large-v3-turbo-q5_0.bin"
    SMALL = "ggml-small-q5_1.bin"
    PUBLISHED = "e050f7970618a659205450ad97eb95a18d69c9ee"

    def setUp(self) -> None:
        super().setUp()
        self.served = self.dir / "served"
        self.served.mkdir()
        self.scripts = self.dir / "clone" / "scripts"
        self.scripts.mkdir(parents=True)
        self.script = self.scripts / "download_model.sh"
        self.models = self.dir / "clone" / "resources" / "models"

    def serve(self, name: str, data: bytes) -> bytes:
        (self.served / name).write_bytes(data)
        return data

    def install_script(self, turbo_sha1: str) -> None:
        text = (SCRIPTS / "download_model.sh").read_text(encoding="utf-8")
        self.assertIn(self.PUBLISHED, text)
        self.script.write_text(text.replace(self.PUBLISHED, turbo_sha1), encoding="utf-8")

    def run_script(self, *args: str) -> subprocess.CompletedProcess:
        env = dict(os.environ, MORVANE_WHISPER_MODELS_URL=self.served.as_uri(),
                   MORVANE_MODELS_SHA256=str(self.checksums))
        return subprocess.run(["sh", str(self.script), *args], env=env,
                              capture_output=True, text=True, timeout=120)

    def test_published_sha1_of_the_pinned_whisper_tree(self) -> None:
        source = build_app.Cache(build_app.default_cache_root()).source_dir(build_app.WHISPER)
        readme = (source / "models" / "README.md").read_text(encoding="utf-8")
        row = next(line for line in readme.splitlines() if line.startswith("| large-v3-turbo-q5_0 "))
        self.assertIn(f"`{self.PUBLISHED}`", row)
        self.assertIn(self.PUBLISHED, (SCRIPTS / "download_model.sh").read_text(encoding="utf-8"))
        self.assertFalse(any(line.startswith("| small-q5_1 ") for line in readme.splitlines()),
                         "small-q5_1 has no published SHA-1 in this tree")

    def test_checks_of_each_model(self) -> None:
        ggml = b"lmgg" + bytes(range(256)) * 4
        good_turbo = self.serve(self.TURBO, ggml)
        cases = [
            # name, served turbo, published SHA-1, recorded line, exit, message
            ("published SHA-1 matches", good_turbo, hashlib.sha1(good_turbo).hexdigest(), None, 0,
             "Empreinte SHA-256"),
            ("published SHA-1 differs", good_turbo, "0" * 40, None, 1, "Empreinte SHA-1 inattendue"),
            ("an error page", b"<html>Entry not found</html>", None, None, 1, "n’est pas un modèle ggml"),
            ("recorded SHA-256 differs", good_turbo, hashlib.sha1(good_turbo).hexdigest(),
             "f" * 64, 1, "Empreinte SHA-256 inattendue"),
        ]
        for name, served, sha1, recorded, status, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.models, ignore_errors=True)
                self.checksums.write_text("" if recorded is None else f"{recorded}  {self.TURBO}\n",
                                          encoding="utf-8")
                self.serve(self.TURBO, served)
                self.install_script(sha1 or hashlib.sha1(served).hexdigest())
                done = self.run_script()
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(message, done.stdout + done.stderr)
                leftovers = sorted(p.name for p in self.models.iterdir())
                if status == 0:
                    self.assertEqual(leftovers, [self.TURBO])
                    self.assertEqual(self.recorded(), {self.TURBO: hashlib.sha256(served).hexdigest()})
                    self.assertIn("build/Mirelande/resources/models", done.stdout.splitlines()[-1])
                else:
                    self.assertEqual(leftovers, [], "no model and no partial file is left")

    def test_model_without_published_sha1_is_recorded_then_held_to_it(self) -> None:
        self.install_script(hashlib.sha1(self.serve(self.TURBO, b"lmgg turbo")).hexdigest())
        small = self.serve(self.SMALL, b"lmgg small")
        self.checksums.write_text("", encoding="utf-8")
        first = self.run_script("--small")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(self.recorded()[self.SMALL], hashlib.sha256(small).hexdigest())

        self.serve(self.SMALL, b"lmgg other small")
        again = self.run_script("--small", "--force")
        self.assertEqual(again.returncode, 1)
        self.assertIn("Empreinte SHA-256 inattendue pour ggml-small-q5_1.bin", again.stderr)
        self.assertEqual((self.models / self.SMALL).read_bytes(), small, "the good file stays")


if __name__ == "__main__":
    unittest.main()
