"""What the Windows builds' checks under wine share (Python 3's standard library only): the wine
prefix of a build and its COM links, the virtual display and the wine server on it, the machine's
serial devices covered, lumara-devsim started on a COM port's link, wine's texts read back.

The checks (tests/windows/checks.py) run as ctest tests of build-mingw/ (and of build-mingw32/);
their fixtures make the prefix and start the display. Nothing here opens a serial port: every
COM port of the prefix leads to a lumara-devsim link in the build's wine-ports folder, and wine
runs only where the machine's serial devices are covered (scripts/cover-serial-devices in a
private mount namespace); a check started where they are not covers them itself first.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
COM_PORTS = ["COM1", "COM2", "COM3", "COM4", "COM5", "COM6"]
# The window's port that comes and goes (its tests take it out of SERIALCOMM and put it back).
HOTPLUG_PORT = "COM7"
# A COM port the prefix does not have (wine takes a COMn without a link of its own for
# /dev/ttyS(n-1), which the covered devices leave as an empty file for n up to 32 or so).
MISSING_PORT = "COM99"
WINE_RUN = ROOT / "cmake" / "wine-run"
SERIAL_DEVICES = ("/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyAMA*")


def serial_devices_reachable():
    """The machine's serial devices that are still character devices here (not covered)."""
    return [d for pattern in SERIAL_DEVICES for d in glob.glob(pattern) if Path(d).is_char_device()]


def covered_or_reexec(blank):
    """Runs the calling program again inside a private mount namespace with the machine's serial
    devices covered, unless they are covered already (or the caller has covered what must be:
    LUMARA_SERIAL_COVERED). Where no namespace can be made (without root) it refuses."""
    if os.environ.get("LUMARA_SERIAL_COVERED") or not serial_devices_reachable():
        return
    if os.environ.get("LUMARA_COVERING"):
        sys.exit("wine_lane: the serial devices are still reachable after covering them")
    Path(blank).parent.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, LUMARA_COVERING="1")
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               '"$0" "$1" && shift && exec "$@"', str(ROOT / "scripts" / "cover-serial-devices"),
               str(blank), sys.executable, *sys.argv]
    try:
        os.execvpe(command[0], command, env)
    except OSError as error:
        sys.exit(f"wine_lane: no private mount namespace ({error}); not running wine where the "
                 "machine's serial ports are reachable")


def now():
    return time.monotonic()


def wait_for(predicate, seconds, step=0.05):
    """Waits until predicate() is true, at most `seconds`; returns its last value."""
    deadline = now() + seconds
    while True:
        value = predicate()
        if value or now() >= deadline:
            return value
        time.sleep(step)


def unix_text(path):
    """Text as a Windows program writes it, its line ends (CR LF) as LF."""
    try:
        return Path(path).read_bytes().decode("utf-8", "replace").replace("\r", "")
    except FileNotFoundError:
        return ""


def wine_trace_text(path):
    """Wine's trace as text: it writes a character beyond ASCII as \\XXXX (its UTF-16 code)."""
    return re.sub(r"\\([0-9a-f]{4})", lambda m: chr(int(m.group(1), 16)), unix_text(path))


def windows_path(path):
    """A Linux path as a Windows program of the prefix names it (drive Z:)."""
    return "Z:" + str(path).replace("/", "\\")


def gtest_summary(text):
    """GoogleTest's closing lines ([  PASSED  ], [  SKIPPED ], [  FAILED  ]) in one line."""
    return " ".join(line for line in text.splitlines()
                    if re.match(r"^\[  (PASSED|SKIPPED|FAILED)  \]", line))


class Build:
    """A Windows build under test, its wine prefix and its folders, from the environment ctest
    gives the checks: LUMARA_WIN_BUILD (the build folder), LUMARA_LINUX_BUILD (build/, the
    simulator and the end-to-end tables), LUMARA_WINEPREFIX (the prefix, by default wine-prefix
    in the build folder), LUMARA_WINE_PORTS (where COMn leads, by default wine-ports there),
    LUMARA_LOCALES (the Russian locale's folder), LUMARA_WINE_WORK (what the checks leave),
    LUMARA_WINE_STATE (the display fixture's files)."""

    def __init__(self):
        self.bin = Path(os.environ.get("LUMARA_WIN_BUILD", ROOT / "build-mingw")).resolve()
        self.linux = Path(os.environ.get("LUMARA_LINUX_BUILD", ROOT / "build")).resolve()
        self.bits = 32 if (self.bin / "CMakeCache.txt").exists() and "i686" in (
            self.bin / "CMakeCache.txt").read_text(errors="replace") else 64
        self.arch = "win64" if self.bits == 64 else "win32"
        self.prefix = Path(os.environ.get("LUMARA_WINEPREFIX", self.bin / "wine-prefix"))
        self.ports = Path(os.environ.get("LUMARA_WINE_PORTS", self.bin / "wine-ports"))
        self.locales = Path(os.environ.get("LUMARA_LOCALES", self.bin / "locale"))
        self.work = Path(os.environ.get("LUMARA_WINE_WORK", self.bin / "wine-e2e"))
        # What starting a program under wine takes beyond the tables' allowance for it (3 to 4 s
        # more under the 32-bit guest's emulation).
        self.start_slack = os.environ.get("LUMARA_FLASH_START_SLACK", "0")
        self.devsim = self.linux / "tools" / "devsim" / "lumara-devsim"
        self.flash = self.bin / "src" / "cli" / "lumara-flash.exe"
        self.update = self.bin / "src" / "app" / "win32" / "lumara-update.exe"
        # Where the display fixture leaves its display's number, its process and its log (the
        # build folder; in the 32-bit guest, whose checkout is read-only, the folder shared for
        # what the tests leave).
        self.state = Path(os.environ.get("LUMARA_WINE_STATE", self.bin))
        self.display_file = self.state / "xvfb.display"
        self.retries = self.prefix.parent / "wine-retries.log"
        os.environ.update(WINEPREFIX=str(self.prefix), LUMARA_WINEPREFIX=str(self.prefix),
                          WINEARCH=self.arch, WINEDEBUG="-all", LC_ALL="C.UTF-8",
                          WINEDLLOVERRIDES="mscoree,mshtml=")
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.environ.pop("DISPLAY", None)

    # --- wine ------------------------------------------------------------------------------

    def wine_of_prefix(self):
        """wine as the prefix's own kind: once wine32 is installed, plain `wine` runs a program
        such as taskkill as a 32-bit one, which does not see the 64-bit programs of a win64
        prefix."""
        if self.arch == "win64" and os.access("/usr/lib/wine/wine64", os.X_OK):
            return ["/usr/lib/wine/wine64"]
        return ["wine"]

    def run(self, command, timeout=None, env=None, cwd=None, out=None):
        """Runs a command to its end; its output into the file `out` (stdout and stderr) or
        discarded; returns its exit status (124 when it ran past `timeout`)."""
        sink = open(out, "wb") if out else subprocess.DEVNULL
        try:
            return subprocess.run(command, stdout=sink, stderr=subprocess.STDOUT, env=env,
                                  cwd=cwd, timeout=timeout, stdin=subprocess.DEVNULL).returncode
        except subprocess.TimeoutExpired:
            return 124
        finally:
            if out:
                sink.close()

    def output(self, command, timeout=60, env=None):
        """What a command printed (stdout and stderr), its CR LF as LF, and its exit status."""
        try:
            done = subprocess.run(command, capture_output=True, timeout=timeout, env=env,
                                  stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return "", 124
        text = (done.stdout + done.stderr).decode("utf-8", "replace").replace("\r", "")
        return text, done.returncode

    def reg(self, *args, view=None):
        command = self.wine_of_prefix() + ["reg", *args]
        return self.run(command + ([f"/reg:{view}"] if view else []), timeout=60)

    def end_server(self):
        """The prefix's wine server ended, and waited for."""
        self.run(["wineserver", "-k"], timeout=30)
        self.run(["wineserver", "-w"], timeout=60)

    def guard_com_links(self):
        """Wine makes a COM link for every serial device it finds each time its server starts:
        only the links into the ports folder may stay."""
        for link in glob.glob(str(self.prefix / "dosdevices" / "com*")):
            if os.path.islink(link) and not os.readlink(link).startswith(str(self.ports) + "/"):
                os.unlink(link)

    def display(self):
        """The virtual display of the display fixture (windows.fixture.display)."""
        try:
            number = self.display_file.read_text().strip()
        except FileNotFoundError:
            number = ""
        if not number:
            raise SystemExit(f"no virtual display: {self.display_file} is missing (the test needs "
                             "the fixture windows.fixture.display)")
        return ":" + number

    def fresh_server(self):
        """A wine server of the checks' own, started anew with wine's services, which make the
        COM links, and its desktop on the virtual display (a desktop started without one would
        still be there, windowless, for the windows to come)."""
        self.end_server()
        self.run(["wineserver", "-p"], timeout=30)
        self.run(["wine", "cmd", "/c", "exit"], timeout=120, env=dict(os.environ,
                                                                      DISPLAY=self.display()))
        self.guard_com_links()

    def display_state(self):
        """Whether the virtual display still answers, and which of wine's programs run."""
        env = dict(os.environ, DISPLAY=self.display())
        answers = self.run(["xdotool", "getdisplaygeometry"], timeout=10, env=env) == 0
        names = subprocess.run(["ps", "-eo", "comm="], capture_output=True, text=True).stdout
        running = sorted({n for n in names.split() if re.search(r"wine|xvfb|explorer|\.exe", n, re.I)})
        return (f"the display {'answers' if answers else 'does not answer'}; running: "
                f"{', '.join(running)}")

    def find_window(self, name, seconds, alive=None):
        """The id of a window whose caption holds `name` shown on the display (mapped), within
        `seconds` (sooner "" once alive() is false)."""
        env = dict(os.environ, DISPLAY=self.display())
        deadline = now() + seconds
        while now() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True,
                                   text=True, env=env).stdout.split()
            if found:
                return found[0]
            if alive is not None and not alive():
                return ""
            time.sleep(0.2)
        return ""

    # --- devices ---------------------------------------------------------------------------

    def start_devices(self, devices, folder):
        """lumara-devsim on each COM port's link: devices is a list of (name, port, options);
        each one's output in folder/name.out. Returns them once all have made their links."""
        started = []
        for name, port, options in devices:
            link = self.ports / port.lower()
            link.unlink(missing_ok=True)
            out = open(folder / f"{name}.out", "wb")
            started.append((out, subprocess.Popen([str(self.devsim), "--link", str(link), *options],
                                                  stdout=out, stderr=subprocess.STDOUT,
                                                  stdin=subprocess.DEVNULL)))
        wait_for(lambda: all((folder / f"{name}.out").stat().st_size > 0
                             for name, _, _ in devices), 5)
        self.guard_com_links()
        return started

    @staticmethod
    def stop_devices(started):
        for out, process in started:
            process.send_signal(signal.SIGTERM)
        for out, process in started:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            out.close()

    def fresh_folder(self, name):
        folder = self.work / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        self.ports.mkdir(parents=True, exist_ok=True)
        return folder
