#!/usr/bin/env python3
"""The real executable's file panels on a real X server (run under xvfb-run):
the report saved under the proposed name, under a new name typed by the user,
over an existing file after the question, nothing when cancelled; an
interview imported through the open panel; quitting during the copy of a
1.5 GiB file, with nothing left in "Audio".

Usage: real_dialogs_test.py MIRELANDE SCREENSHOT_FOLDER
Needs xdotool and ImageMagick's `import` (exit 77, skipped, without them).
Keys go through the XTEST extension, as a keyboard's would; the window is
closed with WM_DELETE_WINDOW, as a window manager does.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.join(HERE, "..", "..", "resources")
TITLE = "Parcours devis"
PROPOSED = "Restitution — " + TITLE + ".md"
SAVE_TITLE = "Exporter la restitution validée"
OPEN_TITLE = "Ajouter un entretien"


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout


def wait_for(what, condition, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def windows(name):
    out = run("xdotool", "search", "--onlyvisible", "--name", "^" + name + "$", check=False)
    return [int(w) for w in out.split()]


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def type_text(text):
    run("xdotool", "type", "--delay", "20", text)


def focus(window):
    run("xdotool", "windowfocus", str(window), check=False)


def close_window(window):
    """Sends WM_DELETE_WINDOW, what a window manager sends on a click of the
    close button."""

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class App:
    def __init__(self, executable, environment, log):
        self.log = log
        with open(log, "w") as errors:
            self.process = subprocess.Popen([executable], env=environment, stdout=subprocess.DEVNULL,
                                            stderr=errors)
        self.window = wait_for("the main window", lambda: windows("Mirelande"))[0]
        focus(self.window)

    def panel(self, title, shortcut):
        # The command is disabled while a job runs: ask again until it opens.
        def opened():
            focus(self.window)
            key(shortcut)
            try:
                return wait_for("the panel " + title, lambda: windows(title), timeout=3)
            except AssertionError:
                return None

        panel = wait_for("the panel " + title, opened)[0]
        focus(panel)
        return panel

    def panel_gone(self, title):
        wait_for("the panel to close", lambda: not windows(title))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(30)


def screenshot(folder, name):
    time.sleep(1)  # the panel's first paint; only the picture waits for it
    run("import", "-window", "root", os.path.join(folder, name))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    executable, shots = sys.argv[1], sys.argv[2]
    for tool in ("xdotool", "import"):
        if not shutil.which(tool):
            print(tool + " is missing (scripts/install_deps.sh installs it): skipped")
            return SKIP
    if not os.environ.get("DISPLAY"):
        print("no X server (run under xvfb-run): skipped")
        return SKIP
    os.makedirs(shots, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="morvane-real-dialogs-") as temp:
        home = os.path.join(temp, "home")
        documents = os.path.join(home, "Documents")
        data = os.path.join(temp, "data")
        library = os.path.join(data, "Morvane Entretiens")
        audio = os.path.join(library, "Audio")
        for folder in (documents, audio, os.path.join(temp, "run")):
            os.makedirs(folder, mode=0o700)

        # A mission with one validated finding, from the example mission.
        with open(os.path.join(RESOURCES, "Example", "project.json"), encoding="utf-8") as f:
            mission = json.load(f)
        mission["title"] = TITLE
        mission["isExample"] = False
        interview = mission["interviews"][0]
        shutil.copy(os.path.join(RESOURCES, "Example", "example.wav"), os.path.join(audio, interview["audioFilename"]))
        with open(os.path.join(library, "missions.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "projects": [mission]}, f, ensure_ascii=False)

        environment = dict(os.environ)
        environment.update({
            "HOME": home,
            "XDG_DATA_HOME": data,
            "XDG_CONFIG_HOME": os.path.join(temp, "config"),
            "XDG_RUNTIME_DIR": os.path.join(temp, "run"),
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "C.UTF-8",
            # Leak checking at exit would lengthen the quit being measured.
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        for variable in ("QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS"):
            environment.pop(variable, None)

        app = App(executable, environment, os.path.join(temp, "errors.log"))
        failures = []

        def check(condition, message):
            if not condition:
                failures.append(message)
                print("FAILED: " + message)

        def report_of(path):
            with open(path, encoding="utf-8") as f:
                return f.read()

        try:
            # 1. The proposed name, as it stands.
            app.panel(SAVE_TITLE, "ctrl+e")
            screenshot(shots, "dialogs-save.png")
            key("Return")
            app.panel_gone(SAVE_TITLE)
            proposed = os.path.join(documents, PROPOSED)
            wait_for("the report under the proposed name", lambda: os.path.exists(proposed))
            report = report_of(proposed)
            check(TITLE in report, "the report names the mission")

            # 2. A new name typed by the user.
            typed = os.path.join(documents, "Synthèse client")
            app.panel(SAVE_TITLE, "ctrl+e")
            key("ctrl+a")
            type_text(typed)
            key("Return")
            app.panel_gone(SAVE_TITLE)
            wait_for("the report under the new name", lambda: os.path.exists(typed + ".md"))
            check(report_of(typed + ".md") == report, "the new file holds the report")

            # 3. An existing file: the question, then the replacement.
            existing = os.path.join(documents, "ancienne.md")
            with open(existing, "w", encoding="utf-8") as f:
                f.write("ancienne version")
            app.panel(SAVE_TITLE, "ctrl+e")
            key("ctrl+a")
            type_text(existing)
            key("Return")
            wait_for("the replace question", lambda: len(windows(SAVE_TITLE)) == 2)
            screenshot(shots, "dialogs-replace.png")
            key("alt+o")
            app.panel_gone(SAVE_TITLE)
            wait_for("the replaced file", lambda: report_of(existing) != "ancienne version")
            check(report_of(existing) == report, "the replaced file holds the report")

            # 4. Cancelled: nothing written.
            before = sorted(os.listdir(documents))
            app.panel(SAVE_TITLE, "ctrl+e")
            key("Escape")
            app.panel_gone(SAVE_TITLE)
            # The window answers again, so the cancel went through.
            app.panel(SAVE_TITLE, "ctrl+e")
            key("Escape")
            app.panel_gone(SAVE_TITLE)
            check(sorted(os.listdir(documents)) == before, "a cancelled panel writes nothing")

            # 5. An interview imported through the open panel.
            recording = os.path.join(temp, "Entretien client.wav")
            shutil.copy(os.path.join(RESOURCES, "Example", "example.wav"), recording)
            app.panel(OPEN_TITLE, "ctrl+o")
            screenshot(shots, "dialogs-open.png")
            key("ctrl+a")
            type_text(recording)
            key("Return")
            app.panel_gone(OPEN_TITLE)

            def interviews():
                with open(os.path.join(library, "missions.json"), encoding="utf-8") as f:
                    return json.load(f)["projects"][0]["interviews"]

            wait_for("the imported interview", lambda: len(interviews()) == 2)
            check(interviews()[1]["title"] == "Entretien client", "the interview is named after the file")
            check(os.path.exists(os.path.join(audio, interviews()[1]["audioFilename"])), "the copy is kept")

            # 6. Quitting during the copy of 1.5 GiB: at once, nothing left.
            big = os.path.join(temp, "Long entretien.wav")
            with open(big, "wb") as f:
                f.truncate(1536 * 1024 * 1024)
            referenced = {i["audioFilename"] for i in interviews()}
            app.panel(OPEN_TITLE, "ctrl+o")
            key("ctrl+a")
            type_text(big)
            key("Return")
            app.panel_gone(OPEN_TITLE)
            wait_for("the copy to start",
                      lambda: any(n not in referenced for n in os.listdir(audio)), timeout=30)
            started = time.monotonic()
            close_window(app.window)
            app.process.wait(120)
            delay = time.monotonic() - started
            leftovers = [n for n in os.listdir(audio) if n not in referenced]
            print("quit during the copy of 1.5 GiB: %.2f s, %d file(s) left in Audio" % (delay, len(leftovers)))
            check(not leftovers, "no copy left in Audio: %s" % leftovers)
            check(interviews() and len(interviews()) == 2, "no interview added")
        finally:
            app.stop()
            with open(app.log, encoding="utf-8", errors="replace") as f:
                errors = f.read()
            if "ERROR: AddressSanitizer" in errors or "runtime error:" in errors:
                failures.append("sanitizer report:\n" + errors[-4000:])

        for failure in failures:
            print("FAILED: " + failure[:4000])
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
