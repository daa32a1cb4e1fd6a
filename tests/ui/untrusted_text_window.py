#!/usr/bin/env python3
"""The real `mirelande` executable on a library whose every text is markup.

Every text field of the library (mission, interview, passages, findings)
holds HTML with an image on a trap: a small HTTP server on 127.0.0.1 that
records every connection. The window opens on the first mission's first
interview (the interview screen, the sidebar and the mission header), runs
headless (offscreen) until it has drawn its frames, and the trap must have
received nothing: the texts are shown as they are, never read as markup.

Usage: untrusted_text_window.py MIRELANDE [--count]
With --count the script only prints the number of connections and exits 0.
"""

import json
import os
import pathlib
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import uuid


class Trap(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        super().__init__(("127.0.0.1", 0), TrapHandler)

    @property
    def port(self):
        return self.server_address[1]


class TrapHandler(socketserver.StreamRequestHandler):
    def handle(self):
        self.connection.settimeout(5)
        try:
            line = self.rfile.readline(4096).decode("latin-1").strip()
        except OSError:
            line = ""
        with self.server.lock:
            self.server.requests.append(line or "(connection without request)")
        try:
            self.wfile.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass


def ident():
    return str(uuid.uuid4()).upper()


def library(port):
    """A workspace whose every text is markup naming its own field."""
    def html(field):
        return ('<img src="http://127.0.0.1:%d/%s.png"><b>%s</b>' % (port, field, field))

    def mission(n, interviews):
        return {
            "conclusion": html("mission%d-conclusion" % n),
            "date": 790000000 + n,
            "id": ident(),
            "interviews": interviews,
            "isExample": False,
            "objective": html("mission%d-objective" % n),
            "title": html("mission%d-title" % n),
        }

    segments = []
    for n in range(3):
        segments.append({
            "end": 10.0 * (n + 1),
            "id": ident(),
            "originalText": html("passage%d-original" % n),
            "speaker": html("passage%d-speaker" % n),
            "start": 10.0 * n,
            "text": html("passage%d-text" % n),
        })
    findings = []
    for n, verified in enumerate([True, False]):
        findings.append({
            "assisted": n == 0,
            "id": ident(),
            "observation": html("finding%d-observation" % n),
            "question": html("finding%d-question" % n),
            "sourceIDs": [segments[n]["id"], segments[2]["id"]],
            "title": html("finding%d-title" % n),
            "verified": verified,
        })
    interview_id = ident()
    interview = {
        "analyzedSegmentIDs": [s["id"] for s in segments[:2]],
        "audioFilename": interview_id + ".wav",
        "date": 790000100,
        "duration": 30.0,
        "findings": findings,
        "id": interview_id,
        "note": html("interview-note"),
        "participant": html("interview-participant"),
        "segments": segments,
        "title": html("interview-title"),
        "transcript": html("interview-transcript"),
    }
    return {"projects": [mission(1, [interview]), mission(2, [])], "version": 1}


def run(executable, resources, settle_seconds=4.0, deadline_seconds=120.0):
    trap = Trap()
    threading.Thread(target=trap.serve_forever, daemon=True).start()
    home = pathlib.Path(tempfile.mkdtemp(prefix="mirelande-trap-"))
    try:
        root = home / "data" / "Morvane Entretiens"
        (root / "Audio").mkdir(parents=True)
        workspace = library(trap.port)
        interview = workspace["projects"][0]["interviews"][0]
        shutil.copyfile(resources / "Example" / "example.wav", root / "Audio" / interview["audioFilename"])
        (root / "missions.json").write_text(json.dumps(workspace, ensure_ascii=False, indent=2), encoding="utf-8")

        environment = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        environment.update({
            "HOME": str(home),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "XDG_RUNTIME_DIR": str(home / "runtime"),
            "QT_QPA_PLATFORM": "offscreen",
            # Each drawn frame is reported: the window is known to be on screen.
            "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true",
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        (home / "runtime").mkdir(mode=0o700)
        process = subprocess.Popen([str(executable)], env=environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, errors="replace")
        frames = []
        first_frame = threading.Event()

        def read_errors():
            for line in process.stderr:
                if "Frame rendered" in line:
                    frames.append(line)
                    first_frame.set()

        reader = threading.Thread(target=read_errors, daemon=True)
        reader.start()
        drawn = first_frame.wait(deadline_seconds)
        if drawn:
            # Images named in a text are asked for as the text is laid out,
            # before its first frame; a few more seconds let any request
            # that was queued reach the trap.
            time.sleep(settle_seconds)
        alive = process.poll() is None
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        with trap.lock:
            requests = list(trap.requests)
        return drawn, alive, len(frames), requests
    finally:
        trap.shutdown()
        trap.server_close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    executable = pathlib.Path(sys.argv[1])
    resources = pathlib.Path(__file__).resolve().parents[2] / "resources"
    drawn, alive, frames, requests = run(executable, resources)
    print("window drawn: %s, frames reported: %d, still running: %s" % (drawn, frames, alive))
    print("connections to the trap: %d" % len(requests))
    for request in requests:
        print("  " + request)
    if "--count" in sys.argv[2:]:
        return 0
    if not drawn or not alive:
        print("FAIL: the window did not come up")
        return 1
    if requests:
        print("FAIL: the window reached the network for a text of the library")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
