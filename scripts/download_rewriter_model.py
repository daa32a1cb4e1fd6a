#!/usr/bin/env python3
"""Télécharge le modèle d'instructions local (GGUF) dans resources/models/.

  scripts/download_rewriter_model.py              Qwen3-4B-Instruct-2507-Q4_K_M.gguf
  scripts/download_rewriter_model.py --dest DIR   autre dossier que resources/models/
  scripts/download_rewriter_model.py --force      retélécharge même un fichier présent
  scripts/download_rewriter_model.py --url URL    autre adresse (miroir)

Le fichier est écrit dans un fichier temporaire du dossier de destination,
vérifié, puis renommé : une coupure ne laisse jamais de fichier partiel.
Vérifications : l'en-tête GGUF (signature « GGUF », version 2 ou 3,
architecture qwen3), la taille (le fichier va jusqu'au bout de son dernier
tenseur) et l'empreinte SHA-256 inscrite dans scripts/models.sha256 ; le
premier téléchargement conforme y inscrit la sienne.

Ensuite, ./scripts/run (ou scripts/build_app.py) copie le modèle dans le
dossier resources/models/ du dossier d'application (build/Mirelande), où
l'application le cherche.

Python 3 et sa bibliothèque standard seulement.
"""

from __future__ import annotations

import argparse
import contextlib
import hashlib
import os
import socket
import struct
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

MODEL_NAME = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"
# Dépôt GGUF public de Qwen3-4B-Instruct-2507 dont le fichier porte exactement ce nom.
MODEL_URL = ("https://huggingface.co/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/main/"
             + MODEL_NAME)
SCRIPT_DIR = Path(__file__).resolve().parent
CHECKSUMS = Path(os.environ.get("MORVANE_MODELS_SHA256") or SCRIPT_DIR / "models.sha256")
DEFAULT_DEST = SCRIPT_DIR.parent / "resources" / "models"
# Le dossier où l'application assemblée par ./scripts/run cherche ses modèles.
APP_MODELS = SCRIPT_DIR.parent / "build" / "Mirelande" / "resources" / "models"
CONNECT_TIMEOUT = 20  # secondes, aussi délai maximal sans données reçues
BLOCK = 1 << 20


class DownloadError(Exception):
    """Échec à présenter tel quel (en français)."""


def expected_sha256(name: str, checksums: Path = CHECKSUMS) -> str | None:
    """Empreinte inscrite dans le fichier d'empreintes (format de sha256sum)."""
    try:
        lines = checksums.read_text(encoding="utf-8").splitlines()
    except FileNotFoundError:
        return None
    for line in lines:
        fields = line.split()
        if len(fields) >= 2 and not fields[0].startswith("#") and fields[1].lstrip("*") == name:
            return fields[0].lower()
    return None


def sha256_of(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(BLOCK), b""):
            digest.update(block)
    return digest.hexdigest()


# ------------------------------------------------------------------------
# En-tête GGUF

GGUF_MAGIC = b"GGUF"
GGUF_VERSIONS = (2, 3)             # celles que lit llama.cpp
EXPECTED_ARCHITECTURE = "qwen3"
DEFAULT_ALIGNMENT = 32
# Types de tenseurs ggml : (éléments par bloc, octets par bloc).
TENSOR_BLOCKS = {
    0: (1, 4),           # F32
    1: (1, 2),           # F16
    2: (32, 18),         # Q4_0
    3: (32, 20),         # Q4_1
    6: (32, 22),         # Q5_0
    7: (32, 24),         # Q5_1
    8: (32, 34),         # Q8_0
    9: (32, 40),         # Q8_1
    10: (256, 84),       # Q2_K
    11: (256, 110),      # Q3_K
    12: (256, 144),      # Q4_K
    13: (256, 176),      # Q5_K
    14: (256, 210),      # Q6_K
    15: (256, 292),      # Q8_K
    24: (1, 1),          # I8
    25: (1, 2),          # I16
    26: (1, 4),          # I32
    27: (1, 8),          # I64
    28: (1, 8),          # F64
    30: (1, 2),          # BF16
}
# Types de valeurs des métadonnées : taille fixe en octets (8 : chaîne, 9 : tableau).
SCALAR_SIZES = {0: 1, 1: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 4, 7: 1, 10: 8, 11: 8, 12: 8}
GGUF_STRING, GGUF_ARRAY, GGUF_UINT32 = 8, 9, 4
# Bornes de plausibilité : au-delà, l'en-tête est corrompu.
MAX_STRING = 1 << 24
MAX_COUNT = 1 << 32


class _Reader:
    """Lecture séquentielle de l'en-tête ; une fin de fichier prématurée est une erreur."""

    def __init__(self, handle, name: str) -> None:
        self.handle = handle
        self.name = name
        self.position = 0

    def take(self, count: int) -> bytes:
        data = self.handle.read(count)
        self.position += len(data)
        if len(data) != count:
            raise DownloadError(f"{self.name} est tronqué : son en-tête GGUF s'arrête "
                                f"après {self.position} octets.")
        return data

    def skip(self, count: int) -> None:
        self.handle.seek(count, os.SEEK_CUR)
        self.position += count

    def unsigned(self, size: int) -> int:
        return int.from_bytes(self.take(size), "little")

    def string(self) -> str:
        length = self.unsigned(8)
        if length > MAX_STRING:
            raise DownloadError(f"{self.name} n'est pas un fichier GGUF lisible "
                                "(chaîne de longueur invalide dans l'en-tête).")
        return self.take(length).decode("utf-8", errors="replace")


def _read_value(reader: _Reader, kind: int) -> object:
    if kind == GGUF_STRING:
        return reader.string()
    if kind == GGUF_ARRAY:
        item_kind = reader.unsigned(4)
        count = reader.unsigned(8)
        if count > MAX_COUNT:
            raise DownloadError(f"{reader.name} n'est pas un fichier GGUF lisible "
                                "(tableau de taille invalide dans l'en-tête).")
        if item_kind in SCALAR_SIZES:
            reader.skip(count * SCALAR_SIZES[item_kind])
        else:
            for _ in range(count):
                _read_value(reader, item_kind)
        return None
    if kind not in SCALAR_SIZES:
        raise DownloadError(f"{reader.name} n'est pas un fichier GGUF lisible "
                            f"(type de valeur {kind} inconnu dans l'en-tête).")
    data = reader.take(SCALAR_SIZES[kind])
    return int.from_bytes(data, "little") if kind == GGUF_UINT32 else None


def check_gguf(path: Path, name: str) -> None:
    """Lève DownloadError si path n'est pas un GGUF complet du modèle attendu.

    Lit la signature, la version, les métadonnées (architecture, alignement)
    et la description des tenseurs, puis exige que le fichier aille au moins
    jusqu'à la fin du dernier tenseur : un transfert coupé est refusé.
    """
    size = path.stat().st_size
    with open(path, "rb") as handle:
        reader = _Reader(handle, name)
        magic = handle.read(4)
        reader.position = len(magic)
        if magic != GGUF_MAGIC:
            raise DownloadError(f"{name} n'est pas un fichier GGUF (signature "
                                f"{magic!r} au lieu de b'GGUF').")
        version = reader.unsigned(4)
        if version not in GGUF_VERSIONS:
            raise DownloadError(f"{name} est un fichier GGUF de version {version}, "
                                "que llama-completion ne lit pas (versions 2 et 3).")
        tensor_count = reader.unsigned(8)
        metadata_count = reader.unsigned(8)
        if tensor_count == 0 or tensor_count > MAX_COUNT or metadata_count > MAX_COUNT:
            raise DownloadError(f"{name} n'est pas un modèle GGUF complet "
                                f"({tensor_count} tenseur(s) annoncé(s)).")
        architecture = None
        alignment = DEFAULT_ALIGNMENT
        for _ in range(metadata_count):
            key = reader.string()
            kind = reader.unsigned(4)
            value = _read_value(reader, kind)
            if key == "general.architecture" and kind == GGUF_STRING:
                architecture = value
            elif key == "general.alignment" and isinstance(value, int) and value > 0:
                alignment = value
        if architecture != EXPECTED_ARCHITECTURE:
            raise DownloadError(f"{name} n'est pas le modèle attendu (architecture "
                                f"« {architecture or 'absente'} » au lieu de "
                                f"« {EXPECTED_ARCHITECTURE} »).")
        data_end = 0
        for _ in range(tensor_count):
            tensor = reader.string()
            dimensions = reader.unsigned(4)
            elements = 1
            for _ in range(dimensions):
                elements *= reader.unsigned(8)
            kind = reader.unsigned(4)
            offset = reader.unsigned(8)
            if kind not in TENSOR_BLOCKS:
                raise DownloadError(f"{name} : le tenseur {tensor} a un type ({kind}) "
                                    "que ce contrôle ne connaît pas.")
            per_block, block_bytes = TENSOR_BLOCKS[kind]
            data_end = max(data_end, offset + -(-elements // per_block) * block_bytes)
        data_start = -(-reader.position // alignment) * alignment
    expected = data_start + data_end
    if size < expected:
        raise DownloadError(f"{name} est tronqué : {size} octets au lieu d'au moins "
                            f"{expected} d'après son en-tête GGUF.")


# ------------------------------------------------------------------------
# Empreintes


def record_sha256(name: str, digest: str, checksums: Path) -> bool:
    """Inscrit l'empreinte d'un premier téléchargement conforme ; False si impossible."""
    try:
        with open(checksums, "a+b") as out:
            out.seek(0, os.SEEK_END)
            separator = b""
            if out.tell() > 0:
                out.seek(-1, os.SEEK_END)
                separator = b"" if out.read(1) == b"\n" else b"\n"
            out.write(separator + f"{digest}  {name}\n".encode())
        return True
    except OSError:
        return False


def verify(path: Path, name: str, checksums: Path | None = None) -> None:
    """Lève DownloadError si le fichier n'est pas le modèle attendu.

    Contrôle l'en-tête GGUF et la taille, puis l'empreinte SHA-256 : celle de
    scripts/models.sha256 quand elle y est, sinon elle y est inscrite.
    """
    checksums = checksums or CHECKSUMS
    print(f"Vérification de {name}…", flush=True)
    check_gguf(path, name)
    print("En-tête GGUF et taille conformes.")
    actual = sha256_of(path)
    expected = expected_sha256(name, checksums)
    if expected is None:
        if record_sha256(name, actual, checksums):
            print(f"Empreinte SHA-256 {actual} inscrite dans {checksums} ; "
                  "les téléchargements suivants devront la reproduire.")
        else:
            print(f"Attention : impossible d'inscrire l'empreinte SHA-256 {actual} "
                  f"dans {checksums}.", file=sys.stderr)
    elif actual != expected:
        raise DownloadError(f"empreinte SHA-256 inattendue pour {name} : {actual} au lieu de "
                            f"{expected} (inscrite dans {checksums}).")
    else:
        print("Empreinte SHA-256 conforme.")


def human_size(count: float) -> str:
    for unit in ("o", "Ko", "Mo", "Go"):
        if count < 1024 or unit == "Go":
            return f"{count:.0f} {unit}" if unit == "o" else f"{count:.1f} {unit}"
        count /= 1024
    return f"{count:.1f} Go"


class ProgressLine:
    """Progression sur une ligne (pourcentage, taille, débit)."""

    def __init__(self, total: int | None) -> None:
        self.total = total
        self.start = time.monotonic()
        self.last = self.start
        self.tty = sys.stderr.isatty()

    def update(self, done: int, final: bool = False) -> None:
        now = time.monotonic()
        if not final and now - self.last < (0.5 if self.tty else 10):
            return
        self.last = now
        rate = done / max(now - self.start, 1e-6)
        if self.total:
            text = (f"  {100 * done / self.total:5.1f} % — {human_size(done)} sur "
                    f"{human_size(self.total)} — {human_size(rate)}/s")
        else:
            text = f"  {human_size(done)} — {human_size(rate)}/s"
        end = "\n" if final or not self.tty else ""
        print(("\r" if self.tty else "") + text.ljust(60), end=end, file=sys.stderr, flush=True)


def describe_network_error(error: BaseException) -> str:
    reason = getattr(error, "reason", error)
    if isinstance(error, urllib.error.HTTPError):
        return f"le serveur a répondu {error.code} ({error.reason})"
    if isinstance(reason, socket.gaierror):
        return "serveur introuvable (pas de réseau ou DNS indisponible)"
    if isinstance(reason, (TimeoutError, socket.timeout)):
        return "délai d'attente dépassé"
    if isinstance(reason, ConnectionRefusedError):
        return "connexion refusée"
    return f"réseau injoignable ({reason})"


def fetch(url: str, destination: Path) -> None:
    """Télécharge url dans destination (fichier déjà créé), avec progression."""
    request = urllib.request.Request(url, headers={"User-Agent": "morvane-entretiens"})
    try:
        with urllib.request.urlopen(request, timeout=CONNECT_TIMEOUT) as response, \
                open(destination, "wb") as out:
            length = response.headers.get("Content-Length")
            progress = ProgressLine(int(length) if length and length.isdigit() else None)
            done = 0
            for block in iter(lambda: response.read(BLOCK), b""):
                out.write(block)
                done += len(block)
                progress.update(done)
            progress.update(done, final=True)
            if progress.total is not None and done != progress.total:
                raise DownloadError(f"transfert incomplet ({done} octets sur {progress.total}).")
    except (urllib.error.URLError, TimeoutError, ConnectionError, socket.timeout) as error:
        raise DownloadError(f"téléchargement impossible depuis {url} : "
                            f"{describe_network_error(error)}. Vérifiez la connexion à "
                            "Internet puis relancez scripts/download_rewriter_model.py.") from error


def download(url: str, dest: Path, force: bool) -> Path:
    target = dest / MODEL_NAME
    if target.is_file() and not force:
        try:
            verify(target, MODEL_NAME)
        except DownloadError as error:
            raise DownloadError(f"le fichier existant {target} est corrompu ({error}) ; "
                                "supprimez-le ou relancez avec --force.") from error
        print(f"{MODEL_NAME} est déjà présent dans {dest}.")
        return target
    print(f"Téléchargement de {MODEL_NAME}\n  depuis {url}", flush=True)
    fd, name = tempfile.mkstemp(dir=dest, prefix=f".{MODEL_NAME}.partiel.")
    os.close(fd)
    partial = Path(name)
    try:
        fetch(url, partial)
        try:
            verify(partial, MODEL_NAME)
        except DownloadError as error:
            raise DownloadError(f"{error} Le fichier téléchargé a été supprimé ; "
                                "relancez le téléchargement.") from error
        os.chmod(partial, 0o644)
        os.replace(partial, target)
    finally:
        with contextlib.suppress(FileNotFoundError):
            partial.unlink()
    print(f"{MODEL_NAME} enregistré dans {dest}.")
    return target


def closing_words(dest: Path) -> str:
    """Où va le modèle ensuite, et comment l'application le trouve."""
    if dest == DEFAULT_DEST.resolve():
        return (f"Terminé. Lancez ./scripts/run : il copie {MODEL_NAME} dans "
                f"{APP_MODELS}, le dossier où l'application cherche ses modèles.")
    return (f"Terminé. L'application cherche ses modèles dans {APP_MODELS} "
            f"(resources/models de son dossier d'application) : si {dest} n'est pas ce "
            f"dossier, copiez-y {MODEL_NAME}, ou placez le fichier dans {DEFAULT_DEST.resolve()} "
            "puis lancez ./scripts/run.")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description=f"Télécharge {MODEL_NAME} dans resources/models/ et vérifie son empreinte.")
    parser.add_argument("--dest", type=Path, default=DEFAULT_DEST,
                        help="dossier de destination (défaut : resources/models du dépôt)")
    parser.add_argument("--url", default=os.environ.get("MORVANE_REWRITER_MODEL_URL", MODEL_URL),
                        help="adresse du fichier (défaut : dépôt public Hugging Face)")
    parser.add_argument("--force", action="store_true",
                        help="retélécharger même si le fichier est déjà présent")
    args = parser.parse_args(argv)
    try:
        try:
            args.dest.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise DownloadError(f"impossible de créer le dossier {args.dest} ({error.strerror}).")
        if not os.access(args.dest, os.W_OK):
            raise DownloadError(f"le dossier {args.dest} n'est pas accessible en écriture.")
        download(args.url, args.dest.resolve(), args.force)
    except DownloadError as error:
        print(f"Erreur : {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"Erreur d'écriture : {error}. Aucun fichier partiel n'a été laissé.",
              file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\nTéléchargement interrompu : aucun fichier partiel n'a été laissé.",
              file=sys.stderr)
        return 130
    print(closing_words(args.dest.resolve()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
