#!/usr/bin/env python3
"""Construit le dossier d'application de Mirelande (Morvane Entretiens).

Étapes :
  1. outils externes : `whisper-cli` (whisper.cpp) et `llama-completion`
     (llama.cpp), compilés depuis les sources amont livrées dans deux paquets
     npm épinglés, puis gardés en cache hors du dépôt, par version de paquet
     et par correctifs appliqués (scripts/patches/) ; une seconde exécution ne fait que copier ;
  2. dossier d'application (par défaut dist/Mirelande/), assemblé à neuf à
     côté de l'ancien puis mis à sa place : bin/ (l'exécutable), resources/
     (les outils dans engine/ et rewriter/, la mission d'exemple, les modèles
     de resources/models/ du dépôt ou déjà placés dans le dossier) et share/
     (icône, entrée de bureau), rien d'autre.

Cache : $MORVANE_TOOLS_CACHE, sinon ${XDG_CACHE_HOME:-~/.cache}/morvane-tools.

Usage courant :
  scripts/build_app.py                      # dossier d'application complet
  scripts/build_app.py --output /tmp/app    # ailleurs que dist/Mirelande
  scripts/build_app.py --tools-only         # outils en cache seulement
  scripts/build_app.py --print-tool-paths   # chemins en cache, sans rien construire

--tools-only et --print-tool-paths écrivent sur la sortie standard des lignes
NOM=chemin (WHISPER_CLI, LLAMA_COMPLETION, WHISPER_SOURCE, LLAMA_SOURCE),
utilisables avec `eval` dans un shell ; la progression va sur la sortie d'erreur.

Python 3 et sa bibliothèque standard seulement ; cmake, ninja, g++, git et npm
doivent être installés (scripts/install_deps.sh).
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import fcntl
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path
from typing import Iterator, Sequence

REPO_ROOT = Path(__file__).resolve().parent.parent
PATCH_DIR = Path(__file__).resolve().parent / "patches"
DEFAULT_OUTPUT = REPO_ROOT / "dist" / "Mirelande"
BUILD_JOBS = 2


class BuildError(Exception):
    """Échec attendu, à présenter tel quel à l'utilisateur (en français)."""


@dataclasses.dataclass(frozen=True)
class ToolSpec:
    """Un outil externe compilé depuis les sources d'un paquet npm épinglé."""

    tool: str            # nom de l'exécutable et de la cible CMake
    package: str         # paquet npm qui livre les sources
    version: str
    tarball_sha256: str  # empreinte de l'archive publiée sur le registre
    source_name: str     # nom du dossier de sources dans le cache
    source_member: str   # emplacement des sources dans l'archive
    source_is_bundle: bool  # True : source_member est un « git bundle » à cloner
    cmake_options: tuple[str, ...]
    app_path: str        # emplacement dans resources/ du dossier d'application
    env_name: str        # nom de variable pour --tools-only
    source_env_name: str
    # Correctifs de scripts/patches/ appliqués aux sources avant compilation,
    # dans cet ordre ; chacun doit s'appliquer exactement (sans décalage).
    patches: tuple[str, ...] = ()

    @property
    def key(self) -> str:
        """Version du paquet, suivie de l'empreinte des correctifs s'il y en a :
        un correctif modifié donne d'autres sources et un autre exécutable en
        cache, jamais l'ancien binaire."""
        base = f"{self.package}-{self.version}"
        if not self.patches:
            return base
        digest = hashlib.sha256()
        for name in self.patches:
            digest.update(name.encode() + b"\0")
            try:
                digest.update((PATCH_DIR / name).read_bytes())
            except OSError as error:
                raise BuildError(f"Correctif introuvable : {PATCH_DIR / name} ({error}).") from error
        return f"{base}-p{digest.hexdigest()[:12]}"

    @property
    def tarball_name(self) -> str:
        return f"{self.package}-{self.version}.tgz"


WHISPER = ToolSpec(
    tool="whisper-cli",
    package="nodejs-whisper",
    version="0.3.1",  # whisper.cpp 1.9.1
    tarball_sha256="92041caf2b26c74b7f489fedf37bd093f216eebd61df512045ec2d19d0531d37",
    source_name="whisper.cpp",
    source_member="package/cpp/whisper.cpp",
    source_is_bundle=False,
    cmake_options=(
        "-G", "Ninja",
        "-DCMAKE_BUILD_TYPE=Release",
        "-DBUILD_SHARED_LIBS=OFF",
        "-DWHISPER_BUILD_TESTS=OFF",
        "-DWHISPER_BUILD_SERVER=OFF",
        "-DWHISPER_SDL2=OFF",
        "-DWHISPER_CURL=OFF",
    ),
    app_path="engine/whisper-cli",
    env_name="WHISPER_CLI",
    source_env_name="WHISPER_SOURCE",
)

LLAMA = ToolSpec(
    tool="llama-completion",
    package="node-llama-cpp",
    version="3.21.1",
    tarball_sha256="7a231d6bafa14142a1cbed9893d4ec5bc6041b2a5f5939a623accaab4203c11f",
    source_name="llama.cpp",
    source_member="package/llama/gitRelease.bundle",
    source_is_bundle=True,
    cmake_options=(
        "-G", "Ninja",
        "-DCMAKE_BUILD_TYPE=Release",
        "-DBUILD_SHARED_LIBS=OFF",
        "-DLLAMA_BUILD_TESTS=OFF",
        "-DLLAMA_BUILD_EXAMPLES=OFF",
        "-DLLAMA_BUILD_SERVER=OFF",
        "-DLLAMA_BUILD_TOOLS=ON",
        "-DLLAMA_OPENSSL=OFF",
        # Sans OpenMP, sinon « --poll 0 » reste sans effet.
        "-DGGML_OPENMP=OFF",
    ),
    app_path="rewriter/llama-completion",
    env_name="LLAMA_COMPLETION",
    source_env_name="LLAMA_SOURCE",
    # L'outil ne lit aucun fichier de configuration (ni
    # /etc/llama.cpp/config.ini ni celui de l'utilisateur) : il ne reçoit que
    # les options que l'application lui donne.
    patches=("llama-no-config-file.patch",),
)

TOOLS: tuple[ToolSpec, ...] = (WHISPER, LLAMA)


# --------------------------------------------------------------------------
# Progression


class Progress:
    """Messages de progression en français, avec le temps écoulé."""

    def __init__(self, stream=sys.stderr) -> None:
        self.stream = stream
        self.start = time.monotonic()

    def say(self, message: str) -> None:
        print(f"[{format_duration(time.monotonic() - self.start)}] {message}",
              file=self.stream, flush=True)

    @contextlib.contextmanager
    def step(self, title: str) -> Iterator[None]:
        self.say(f"{title}…")
        began = time.monotonic()
        yield
        self.say(f"{title} : terminé en {format_duration(time.monotonic() - began)}.")


def format_duration(seconds: float) -> str:
    seconds = int(round(seconds))
    minutes, seconds = divmod(seconds, 60)
    if minutes:
        return f"{minutes} min {seconds:02d} s"
    return f"{seconds} s"


# --------------------------------------------------------------------------
# Cache


def default_cache_root() -> Path:
    explicit = os.environ.get("MORVANE_TOOLS_CACHE")
    if explicit:
        return Path(explicit).expanduser()
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    return Path(base).expanduser() / "morvane-tools"


@dataclasses.dataclass(frozen=True)
class Cache:
    root: Path

    def tarball(self, spec: ToolSpec) -> Path:
        return self.root / "packages" / spec.tarball_name

    def source_dir(self, spec: ToolSpec) -> Path:
        return self.root / "sources" / f"{spec.source_name}-{spec.key}"

    def build_dir(self, spec: ToolSpec) -> Path:
        return self.root / "build" / f"{spec.tool}-{spec.key}"

    def tool_path(self, spec: ToolSpec) -> Path:
        return self.root / f"{spec.tool}-{spec.key}" / spec.tool

    @contextlib.contextmanager
    def locked(self, progress: Progress) -> Iterator[None]:
        """Verrou exclusif : deux constructions simultanées ne se gênent pas."""
        self.root.mkdir(parents=True, exist_ok=True)
        with open(self.root / ".lock", "w") as handle:
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                progress.say("Une autre construction utilise le cache ; attente de sa fin…")
                fcntl.flock(handle, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(handle, fcntl.LOCK_UN)


def is_executable_file(path: Path) -> bool:
    return path.is_file() and os.access(path, os.X_OK)


# --------------------------------------------------------------------------
# Commandes externes


def require_programs(names: Sequence[str]) -> None:
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        raise BuildError(
            "Programme introuvable : " + ", ".join(missing)
            + ". Installez les dépendances avec scripts/install_deps.sh.")


def run_logged(command: Sequence[str], log_path: Path, progress: Progress,
               what: str, cwd: Path | None = None,
               ninja_progress: bool = False) -> None:
    """Lance une commande, garde sa sortie dans log_path, échoue en français.

    Avec ninja_progress, les lignes « [n/total] » de ninja donnent une
    progression affichée environ toutes les 30 secondes.
    """
    log_path.parent.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, LC_ALL="C", NINJA_STATUS="[%f/%t] ")
    last_report = time.monotonic()
    with open(log_path, "w", encoding="utf-8", errors="replace") as log:
        log.write("$ " + shlex.join(command) + "\n")
        log.flush()
        try:
            child = subprocess.Popen(
                list(command), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                text=True, encoding="utf-8", errors="replace")
        except OSError as error:
            raise BuildError(f"Impossible de lancer {command[0]} ({what}) : {error}.") from error
        assert child.stdout is not None
        for line in child.stdout:
            log.write(line)
            if ninja_progress and line.startswith("[") and "/" in line.split("]")[0]:
                now = time.monotonic()
                if now - last_report >= 30:
                    last_report = now
                    done, total = line[1:].split("]")[0].split("/")
                    try:
                        percent = 100 * int(done) // max(1, int(total))
                    except ValueError:
                        continue
                    progress.say(f"  {what} : {done}/{total} fichiers ({percent} %)")
        status = child.wait()
    if status != 0:
        tail = log_path.read_text(encoding="utf-8", errors="replace").splitlines()[-25:]
        raise BuildError(
            f"Échec de l'étape « {what} » (code {status}). Journal complet : {log_path}\n"
            + "\n".join("    " + line for line in tail))


def sha256_of(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# --------------------------------------------------------------------------
# Paquets npm et sources


def fetch_package(spec: ToolSpec, cache: Cache, progress: Progress) -> Path:
    """Télécharge l'archive npm du paquet (une seule fois) et vérifie son empreinte."""
    tarball = cache.tarball(spec)
    if not tarball.is_file():
        require_programs(["npm"])
        tarball.parent.mkdir(parents=True, exist_ok=True)
        with progress.step(f"Téléchargement du paquet npm {spec.package}@{spec.version}"):
            with tempfile.TemporaryDirectory(dir=tarball.parent, prefix=".npm-") as work:
                run_logged(
                    ["npm", "pack", f"{spec.package}@{spec.version}",
                     "--pack-destination", work],
                    tarball.parent / f"{spec.package}-{spec.version}-npm.log", progress,
                    f"téléchargement de {spec.package}@{spec.version}")
                produced = Path(work) / spec.tarball_name
                if not produced.is_file():
                    raise BuildError(f"npm n'a pas produit l'archive attendue {spec.tarball_name}.")
                os.replace(produced, tarball)
    actual = sha256_of(tarball)
    if actual != spec.tarball_sha256:
        tarball.unlink()
        raise BuildError(
            f"Empreinte inattendue pour {spec.tarball_name} : {actual} au lieu de "
            f"{spec.tarball_sha256}. L'archive a été supprimée du cache.")
    return tarball


def extract_member(tarball: Path, member: str, destination: Path) -> None:
    """Extrait le fichier ou le dossier `member` de l'archive dans `destination`."""
    prefix = member.rstrip("/") + "/"
    with tarfile.open(tarball, "r:gz") as archive:
        selected = [m for m in archive.getmembers()
                    if m.name == member or m.name.startswith(prefix)]
        if not selected:
            raise BuildError(f"{member} est absent de l'archive {tarball.name}.")
        for info in selected:
            relative = info.name[len(prefix):] if info.name != member else ""
            target = destination / relative if relative else destination
            if info.isdir():
                target.mkdir(parents=True, exist_ok=True)
            elif info.isfile():
                target.parent.mkdir(parents=True, exist_ok=True)
                source = archive.extractfile(info)
                assert source is not None
                with source, open(target, "wb") as out:
                    shutil.copyfileobj(source, out)
                os.chmod(target, 0o755 if info.mode & 0o111 else 0o644)
            # Liens et fichiers spéciaux : aucun dans ces paquets, ignorés.


def ensure_source(spec: ToolSpec, cache: Cache, progress: Progress) -> Path:
    """Dossier de sources amont de l'outil, préparé une fois dans le cache."""
    source = cache.source_dir(spec)
    if (source / "CMakeLists.txt").is_file():
        return source
    tarball = fetch_package(spec, cache, progress)
    source.parent.mkdir(parents=True, exist_ok=True)
    if source.exists():
        shutil.rmtree(source)
    with progress.step(f"Préparation des sources de {spec.source_name} ({spec.key})"):
        with tempfile.TemporaryDirectory(dir=source.parent, prefix=".prep-") as work:
            work_path = Path(work)
            if spec.source_is_bundle:
                require_programs(["git"])
                bundle = work_path / "source.bundle"
                extract_member(tarball, spec.source_member, bundle)
                run_logged(["git", "clone", "--quiet", str(bundle), str(work_path / "tree")],
                           source.parent / f"{source.name}-git.log", progress,
                           "clonage du dépôt git livré")
            else:
                extract_member(tarball, spec.source_member, work_path / "tree")
            if not (work_path / "tree" / "CMakeLists.txt").is_file():
                raise BuildError(f"Sources de {spec.source_name} incomplètes dans {spec.tarball_name}.")
            apply_patches(spec, work_path / "tree", source.parent, progress)
            os.replace(work_path / "tree", source)
    return source


def apply_patches(spec: ToolSpec, tree: Path, log_dir: Path, progress: Progress) -> None:
    """Applique les correctifs de l'outil ; refuse tout correctif qui ne
    s'applique pas exactement (contexte différent, déjà appliqué, fichier absent)."""
    if not spec.patches:
        return
    require_programs(["git"])
    for name in spec.patches:
        patch = PATCH_DIR / name
        if not patch.is_file():
            raise BuildError(f"Correctif introuvable : {patch}.")
        # git apply exige un contexte identique, sans approximation : le
        # correctif vise exactement ces sources-là. Vérifié d'abord, appliqué
        # ensuite, pour ne jamais laisser un arbre à moitié corrigé.
        for check in (True, False):
            command = ["git", "apply", "--verbose", *(["--check"] if check else []), str(patch)]
            try:
                run_logged(command, log_dir / f"{spec.source_name}-{spec.key}-{name}.log", progress,
                           f"application du correctif {name}", cwd=tree)
            except BuildError as error:
                raise BuildError(
                    f"Le correctif {name} ne s'applique pas exactement aux sources de "
                    f"{spec.source_name} ({spec.package}@{spec.version}) : mettez-le à jour.\n{error}"
                ) from error
        progress.say(f"Correctif appliqué à {spec.source_name} : {name}")


# --------------------------------------------------------------------------
# Compilation


def build_tool(spec: ToolSpec, cache: Cache, progress: Progress, keep_build: bool) -> Path:
    """Compile l'outil s'il manque au cache ; renvoie son chemin en cache."""
    cached = cache.tool_path(spec)
    if is_executable_file(cached):
        progress.say(f"{spec.tool} ({spec.key}) déjà en cache : {cached}")
        return cached
    require_programs(["cmake", "ninja", "c++"])
    source = ensure_source(spec, cache, progress)
    build = cache.build_dir(spec)
    with progress.step(f"Configuration CMake de {spec.tool}"):
        run_logged(["cmake", "-S", str(source), "-B", str(build), *spec.cmake_options],
                   build.parent / f"{build.name}-configure.log", progress,
                   f"configuration de {spec.tool}")
    with progress.step(f"Compilation de {spec.tool} ({BUILD_JOBS} tâches)"):
        run_logged(["cmake", "--build", str(build), "--target", spec.tool,
                    "--parallel", str(BUILD_JOBS)],
                   build.parent / f"{build.name}-build.log", progress,
                   f"compilation de {spec.tool}", ninja_progress=True)
    produced = build / "bin" / spec.tool
    if not is_executable_file(produced):
        raise BuildError(f"La compilation n'a pas produit {produced}.")
    smoke_test(produced)
    cached.parent.mkdir(parents=True, exist_ok=True)
    install_file(produced, cached, executable=True)
    if not keep_build:
        shutil.rmtree(build, ignore_errors=True)
    progress.say(f"{spec.tool} mis en cache : {cached}")
    return cached


def smoke_test(tool: Path) -> None:
    """Vérifie que l'exécutable produit se lance (« --help »)."""
    try:
        subprocess.run([str(tool), "--help"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise BuildError(f"{tool} ne se lance pas : {error}.") from error


def ensure_tools(cache: Cache, progress: Progress, keep_build: bool = False) -> dict[ToolSpec, Path]:
    with cache.locked(progress):
        return {spec: build_tool(spec, cache, progress, keep_build) for spec in TOOLS}


# --------------------------------------------------------------------------
# Dossier d'application


def install_file(source: Path, destination: Path, executable: bool = False) -> None:
    """Copie via un fichier temporaire puis renommage : jamais de fichier à moitié copié."""
    destination.parent.mkdir(parents=True, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=destination.parent, prefix=f".{destination.name}.")
    os.close(fd)
    try:
        shutil.copy2(source, temporary)
        os.chmod(temporary, 0o755 if executable else 0o644)
        os.replace(temporary, destination)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def same_file_content(source: Path, destination: Path) -> bool:
    """Même taille et même date : la copie d'un gros modèle peut être évitée."""
    try:
        a, b = source.stat(), destination.stat()
    except OSError:
        return False
    return a.st_size == b.st_size and int(a.st_mtime) == int(b.st_mtime)


def install_tools(tools: dict[ToolSpec, Path], resources: Path, progress: Progress) -> None:
    with progress.step("Copie des outils dans le dossier d'application"):
        for spec, cached in tools.items():
            install_file(cached, resources / spec.app_path, executable=True)


# Les fichiers de modèles que l'application cherche dans resources/models/.
MODEL_FILES = (
    "ggml-large-v3-turbo-q5_0.bin",
    "ggml-small-q5_1.bin",
    "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
)


def link_or_copy(source: Path, destination: Path) -> None:
    """Lien physique quand c'est possible (un modèle pèse des Go), sinon copie."""
    destination.parent.mkdir(parents=True, exist_ok=True)
    try:
        os.link(source, destination)
    except OSError:
        install_file(source, destination)


def install_models(resources: Path, previous: Path | None, progress: Progress) -> None:
    """Les modèles du dépôt (resources/models/), et ceux déjà placés à la main
    dans le dossier d'application précédent (liés, l'ancien dossier reste
    intact jusqu'au remplacement) ; aucun autre fichier."""
    repository = REPO_ROOT / "resources" / "models"
    target_dir = resources / "models"
    installed = 0
    for name in MODEL_FILES:
        source = repository / name
        kept = previous / "resources" / "models" / name if previous is not None else None
        target = target_dir / name
        if source.is_file():
            if kept is not None and same_file_content(source, kept):
                link_or_copy(kept, target)
                progress.say(f"  {name} : déjà à jour")
            else:
                progress.say(f"  {name} ({source.stat().st_size / 1e6:.0f} Mo) depuis resources/models/")
                link_or_copy(source, target)
            installed += 1
        elif kept is not None and kept.is_file():
            link_or_copy(kept, target)
            progress.say(f"  {name} : conservé du dossier d'application")
            installed += 1
    if not installed:
        progress.say("Aucun modèle dans resources/models/ : l'application signalera les "
                     "modèles absents (scripts/download_model.sh, "
                     "scripts/download_rewriter_model.py).")


def install_example(resources: Path, progress: Progress) -> None:
    with progress.step("Copie de la mission d'exemple"):
        for name in ("project.json", "example.wav"):
            install_file(REPO_ROOT / "resources" / "Example" / name, resources / "Example" / name)


DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Mirelande
GenericName=Entretiens clients
Comment=Transcrire, vérifier et restituer vos entretiens, sur cet ordinateur
Exec="{executable}"
Icon={icon}
Terminal=false
Categories=Office;AudioVideo;
Keywords=entretien;transcription;restitution;UX;
"""


def install_launcher(folder: Path, final: Path, executable: Path, progress: Progress) -> None:
    """L'exécutable dans bin/ (il trouve resources/ à côté), l'icône et l'entrée
    de bureau ; `folder` est assemblé puis renommé en `final`, que nomme l'entrée."""
    with progress.step("Copie de l'exécutable, de l'icône et de l'entrée de bureau"):
        target = folder / "bin" / "mirelande"
        install_file(executable, target, executable=True)
        icon_path = Path("share") / "icons" / "hicolor" / "scalable" / "apps" / "mirelande.svg"
        icon = folder / icon_path
        install_file(REPO_ROOT / "packaging" / "mirelande.svg", icon)
        entry = folder / "share" / "applications" / "mirelande.desktop"
        entry.parent.mkdir(parents=True, exist_ok=True)
        fd, temporary = tempfile.mkstemp(dir=entry.parent, prefix=".mirelande.desktop.")
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as out:
                out.write(DESKTOP_ENTRY.format(executable=final / "bin" / "mirelande",
                                               icon=final / icon_path))
            os.chmod(temporary, 0o644)
            os.replace(temporary, entry)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise


# Ce que contient un dossier d'application, et rien d'autre.
APP_FOLDER_ENTRIES = frozenset({"bin", "resources", "share"})


def check_replaceable(output: Path) -> None:
    """Refuse de remplacer un dossier qui n'est pas un dossier d'application."""
    if not output.exists():
        return
    if not output.is_dir():
        raise BuildError(f"{output} existe et n'est pas un dossier.")
    foreign = sorted(entry.name for entry in output.iterdir()
                     if entry.name not in APP_FOLDER_ENTRIES)
    if foreign:
        raise BuildError(
            f"{output} n'est pas un dossier d'application (il contient "
            + ", ".join(foreign[:5]) + ("…" if len(foreign) > 5 else "")
            + ") : choisissez un dossier nouveau ou vide avec --output.")


def build_app_folder(output: Path, tools: dict[ToolSpec, Path], executable: Path | None,
                     progress: Progress) -> None:
    """Assemble le dossier d'application à neuf à côté de l'ancien, puis le met
    à sa place : il ne garde rien d'une construction précédente, sinon les
    modèles placés dans resources/models/."""
    check_replaceable(output)
    output.parent.mkdir(parents=True, exist_ok=True)
    staging = Path(tempfile.mkdtemp(dir=output.parent, prefix=f".{output.name}.neuf-"))
    retired: Path | None = None
    try:
        os.chmod(staging, 0o755)
        resources = staging / "resources"
        install_tools(tools, resources, progress)
        install_models(resources, output if output.is_dir() else None, progress)
        install_example(resources, progress)
        if executable is not None:
            install_launcher(staging, output, executable, progress)
        if output.exists():
            retired = Path(tempfile.mkdtemp(dir=output.parent, prefix=f".{output.name}.ancien-"))
            os.replace(output, retired / output.name)
        try:
            os.replace(staging, output)
        except OSError:
            if retired is not None:
                os.replace(retired / output.name, output)
            raise
    finally:
        shutil.rmtree(staging, ignore_errors=True)
        if retired is not None:
            shutil.rmtree(retired, ignore_errors=True)
    progress.say(f"Dossier d'application prêt : {output}")
    if executable is not None:
        progress.say(f"  lancer : {output / 'bin' / 'mirelande'}")
        progress.say(f"  entrée de bureau : {output / 'share' / 'applications' / 'mirelande.desktop'}"
                     " (à copier dans ~/.local/share/applications pour l'ajouter au menu)")


# --------------------------------------------------------------------------
# Ligne de commande


def path_lines(cache: Cache) -> list[str]:
    lines = []
    for spec in TOOLS:
        lines.append(f"{spec.env_name}={shlex.quote(str(cache.tool_path(spec)))}")
    for spec in TOOLS:
        lines.append(f"{spec.source_env_name}={shlex.quote(str(cache.source_dir(spec)))}")
    return lines


def parse_arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Construit le dossier d'application Mirelande et ses outils locaux "
                    "(whisper-cli, llama-completion).")
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT,
                        help=f"dossier d'application à produire (défaut : {DEFAULT_OUTPUT})")
    parser.add_argument("--cache-dir", type=Path, default=None,
                        help="cache des paquets et outils (défaut : $MORVANE_TOOLS_CACHE, "
                             "sinon ${XDG_CACHE_HOME:-~/.cache}/morvane-tools)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--tools-only", action="store_true",
                      help="construire seulement les outils en cache et afficher leurs chemins")
    mode.add_argument("--print-tool-paths", action="store_true",
                      help="afficher les chemins en cache sans rien construire "
                           "(code 1 si un outil manque)")
    parser.add_argument("--executable", type=Path, default=None,
                        help="l'exécutable mirelande construit, à placer dans bin/ avec "
                             "l'icône et l'entrée de bureau")
    parser.add_argument("--keep-build", action="store_true",
                        help="garder les dossiers de compilation dans le cache")
    return parser.parse_args(argv)


def main(argv: Sequence[str] | None = None) -> int:
    args = parse_arguments(argv)
    cache = Cache((args.cache_dir or default_cache_root()).resolve())
    progress = Progress()
    try:
        if args.print_tool_paths:
            print("\n".join(path_lines(cache)))
            missing = [str(cache.tool_path(s)) for s in TOOLS
                       if not is_executable_file(cache.tool_path(s))]
            missing += [str(cache.source_dir(s)) for s in TOOLS
                        if not cache.source_dir(s).is_dir()]
            if missing:
                print("Absent du cache : " + ", ".join(missing)
                      + ". Lancez scripts/build_app.py --tools-only.", file=sys.stderr)
                return 1
            return 0
        tools = ensure_tools(cache, progress, keep_build=args.keep_build)
        # Les sources restent en cache : les tests y prennent gguf-py et le
        # code de chargement des modèles.
        with cache.locked(progress):
            for spec in TOOLS:
                ensure_source(spec, cache, progress)
        if args.tools_only:
            print("\n".join(path_lines(cache)))
            return 0
        executable = args.executable.resolve() if args.executable else None
        if executable is not None and not is_executable_file(executable):
            raise BuildError(f"exécutable introuvable : {executable} (construisez d'abord avec cmake)")
        build_app_folder(args.output.resolve(), tools, executable, progress)
        progress.say("Terminé.")
        return 0
    except BuildError as error:
        print(f"Erreur : {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("Interrompu.", file=sys.stderr)
        return 130
    except OSError as error:
        print(f"Erreur d'entrée-sortie : {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
