#!/usr/bin/python3
"""Contrat des deux outils externes, vérifié sur les vrais exécutables.

Lance whisper-cli et llama-completion (ceux du cache de scripts/build_app.py)
avec exactement les arguments et l'environnement qu'emploie l'application, sur
de minuscules modèles générés par make_tiny_models.py, et vérifie ce dont le
moteur de transcription et le moteur de génération dépendent : codes de
sortie, fichiers écrits, échappement du JSON, marque « [end of text] ».

  scripts/build_app.py --tools-only      # une fois : outils et sources en cache
  tests/tools/test_external_tools.py     # Python 3 + numpy, espeak-ng, ffmpeg

Si un de ces tests échoue après une mise à jour des outils, le comportement
décrit dans scripts/TOOLS.md a changé : adaptez le moteur concerné.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import make_tiny_models  # noqa: E402  (réexécute avec /usr/bin/python3 si numpy manque)

build_app = make_tiny_models.build_app
CACHE = build_app.Cache(build_app.default_cache_root())
WHISPER_CLI = CACHE.tool_path(build_app.WHISPER)
LLAMA_COMPLETION = CACHE.tool_path(build_app.LLAMA)
REPLY = '[{"titre":"Accueil","texte":"Bonjour"}]\n<<FIN>>'
END_OF_TEXT = "[end of text]"
# Les outils reçoivent autant de fils que le processus a de processeurs.
CORES = len(os.sched_getaffinity(0))


def whisper_arguments(model: Path, audio: Path, base: Path) -> list[str]:
    """Arguments de l'application pour la reconnaissance."""
    return [str(WHISPER_CLI), "-m", str(model), "-f", str(audio), "-l", "fr",
            "-otxt", "-oj", "-of", str(base), "-np", "-sns", "-t", str(CORES),
            "-bs", "1", "-bo", "1"]


def llama_arguments(model: Path, prompt: Path, tokens: int, economical: bool) -> list[str]:
    """Arguments de l'application pour la génération (mode économe ou non)."""
    arguments = [str(LLAMA_COMPLETION), "--offline", "-m", str(model), "-f", str(prompt),
                 "--no-conversation", "--no-display-prompt", "--no-escape", "--simple-io",
                 "--no-warmup", "-c", "4096" if economical else "32768", "-n", str(tokens),
                 "-t", str(min(CORES, 2)) if economical else str(CORES), "-ngl", "all", "--temp", "0",
                 "--seed", "42", "--log-colors", "off"]
    if economical:
        arguments += ["-tb", "2", "-b", "256", "-ub", "128", "--poll", "0",
                      "--poll-batch", "0", "--prio", "-1"]
    return arguments


def llama_environment(workspace: Path) -> dict[str, str]:
    return {"PATH": "/usr/bin:/bin", "HOME": str(workspace), "TMPDIR": str(workspace),
            "LC_ALL": "en_US.UTF-8", "LLAMA_ARG_OFFLINE": "1"}


def run(arguments: list[str], env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, timeout=300, check=False)


class ToolsFixture(unittest.TestCase):
    """Modèles minuscules et audio de test, créés une fois pour la classe."""

    @classmethod
    def setUpClass(cls) -> None:
        missing = [str(p) for p in (WHISPER_CLI, LLAMA_COMPLETION) if not build_app.is_executable_file(p)]
        if missing:
            raise RuntimeError("Outils absents du cache : " + ", ".join(missing)
                               + ". Lancez scripts/build_app.py --tools-only.")
        cls.folder = Path(tempfile.mkdtemp(prefix="morvane-tools-test-"))

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.folder, ignore_errors=True)

    def workspace(self) -> Path:
        return Path(tempfile.mkdtemp(dir=self.folder))


class WhisperCliContract(ToolsFixture):
    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.models = {}
        for vocabulary in ("text", "control"):
            target = cls.folder / vocabulary
            make_tiny_models.write_whisper_model(target / "tiny-whisper.bin", 1234, vocabulary)
            cls.models[vocabulary] = target / "tiny-whisper.bin"
        spoken = cls.folder / "spoken.wav"
        cls.audio = cls.folder / "audio.wav"
        subprocess.run(["espeak-ng", "-v", "fr", "-w", str(spoken),
                        "Bonjour, ceci est un essai."], check=True, capture_output=True)
        subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", str(spoken),
                        "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", str(cls.audio)],
                       check=True, capture_output=True)
        cls.undecodable = cls.folder / "undecodable.wav"
        cls.undecodable.write_bytes(b"RIFF\x00\x00\x00\x00WAVEnot really audio" * 64)

    def test_writes_text_and_json_with_the_application_arguments(self) -> None:
        base = self.workspace() / "result"
        result = run(whisper_arguments(self.models["text"], self.audio, base))
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertTrue(base.with_suffix(".txt").read_text(encoding="utf-8").strip())
        payload = json.loads(base.with_suffix(".json").read_bytes())
        segments = payload["transcription"]
        self.assertTrue(segments)
        for segment in segments:
            self.assertLessEqual(segment["offsets"]["from"], segment["offsets"]["to"])
            self.assertIsInstance(segment["text"], str)

    def test_control_characters_are_written_raw_into_the_json(self) -> None:
        base = self.workspace() / "result"
        result = run(whisper_arguments(self.models["control"], self.audio, base))
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        raw = base.with_suffix(".json").read_bytes()
        self.assertTrue(any(byte < 0x20 and byte not in b"\t\n" for byte in raw))
        with self.assertRaises(json.JSONDecodeError):
            json.loads(raw)
        lenient = json.loads(raw.decode("utf-8"), strict=False)
        self.assertTrue(lenient["transcription"])

    def test_failures_that_still_exit_zero_without_output(self) -> None:
        cases = [
            ("undecodable audio", self.undecodable, None),
            ("unwritable output folder", self.audio, Path("/nonexistent/morvane/result")),
        ]
        for name, audio, base in cases:
            with self.subTest(name):
                folder = self.workspace()
                target = base or folder / "result"
                result = run(whisper_arguments(self.models["text"], audio, target))
                self.assertEqual(result.returncode, 0)
                self.assertFalse(target.with_suffix(".txt").exists())
                self.assertFalse(target.with_suffix(".json").exists())
                self.assertEqual(list(folder.iterdir()), [])


class LlamaCompletionContract(ToolsFixture):
    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.model = cls.folder / "scripted.gguf"
        llama_source = CACHE.source_dir(build_app.LLAMA)
        make_tiny_models.write_llama_model(cls.model, llama_source, 1234, REPLY)
        cls.prompt = cls.folder / "prompt.txt"
        cls.prompt.write_text("<|im_start|>user\nRésumez l’entretien.<|im_end|>\n"
                              "<|im_start|>assistant\n", encoding="utf-8")

    def test_reply_then_end_of_text_on_stdout(self) -> None:
        result = run(llama_arguments(self.model, self.prompt, 1500, economical=True),
                     llama_environment(self.workspace()))
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertEqual(result.stdout.decode("utf-8").strip(), REPLY + " " + END_OF_TEXT)

    def test_output_limit_cuts_before_the_end_marker(self) -> None:
        # Le mode ordinaire (-t 6) est très lent sur 2 cœurs : peu de jetons ici.
        for economical in (True, False):
            with self.subTest(economical=economical):
                result = run(llama_arguments(self.model, self.prompt, 3, economical),
                             llama_environment(self.workspace()))
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                text = result.stdout.decode("utf-8").strip()
                self.assertTrue(text)
                self.assertTrue(REPLY.startswith(text))
                self.assertNotIn(END_OF_TEXT, text)

    def test_errors_exit_one_with_nothing_on_stdout(self) -> None:
        junk = self.folder / "junk.gguf"
        junk.write_bytes(b"not a model" * 1000)
        cases = [
            ("missing model", ["-m", str(self.folder / "absent.gguf")]),
            ("corrupt model", ["-m", str(junk)]),
            ("unknown option", ["--no-such-option"]),
        ]
        for name, change in cases:
            with self.subTest(name):
                arguments = llama_arguments(self.model, self.prompt, 8, True)
                if change[0] == "-m":
                    arguments[arguments.index("-m") + 1] = change[1]
                else:
                    arguments += change
                result = run(arguments, llama_environment(self.workspace()))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")


def main() -> int:
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(outcome.failures) + len(outcome.errors)
    print(f"{outcome.testsRun - failed} passed, {failed} failed")
    return 0 if outcome.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
