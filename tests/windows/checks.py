#!/usr/bin/env python3
"""The Windows builds' checks under wine, each one a ctest test (tests/windows/CMakeLists.txt):
   checks.py CHECK [ARG]
Each check drives the programs of a build (LUMARA_WIN_BUILD) under wine in its prefix, with
lumara-devsim behind the prefix's COM ports, and exits 0 when what they report holds, 1 (with
what did not) when not. The fixtures: `prefix` makes the prefix (COM1 to COM7 leading to the
ports folder, wine's fonts) and a Russian locale; `display-start` and `display-stop` a virtual
display with a wine server and its desktop on it; `install` and `uninstall` the installed build.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the checkout (read-only in the 32-bit guest)
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import wine_lane  # noqa: E402
from wine_lane import (COM_PORTS, HOTPLUG_PORT, MISSING_PORT, ROOT, WINE_RUN, gtest_summary,  # noqa: E402
                       unix_text, wait_for, windows_path, wine_trace_text)

failures = []
SKIPPED = 77  # the exit status ctest takes for a skipped test (SKIP_RETURN_CODE)


def check(ok, what):
    """One fact a check holds: printed as it went, remembered when it did not hold."""
    print(f"  {'ok  ' if ok else 'FAIL'}  {what}", flush=True)
    if not ok:
        failures.append(what)
    return ok


# --- Fixtures ---------------------------------------------------------------------------------


def prefix(build):
    """The build's wine prefix (made once: a marker names its COM ports) and the Russian locale
    wine takes the Cyrillic MS Sans Serif with (made in the build folder; the machine's own
    locales stay as they are)."""
    all_ports = COM_PORTS + [HOTPLUG_PORT]
    marker = build.prefix / (".lumara-ports-" + "-".join(all_ports))
    if not marker.exists():
        build.end_server()
        shutil.rmtree(build.prefix, ignore_errors=True)
        started = time.monotonic()
        build.run(["wine", "wineboot", "--init"], timeout=600)
        # Wine's own fonts (MS Sans Serif, Tahoma, ...) where a Windows program finds them: this
        # wine does not take them from its data folder by itself.
        fonts = build.prefix / "drive_c" / "windows" / "Fonts"
        for font in Path("/usr/share/wine/fonts").iterdir():
            shutil.copy(font, fonts)
        # The COM ports the checks use, as wine's own port settings (they reach SERIALCOMM too).
        for port in all_ports:
            build.reg("add", r"HKLM\Software\Wine\Ports", "/v", port, "/t", "REG_SZ", "/d",
                      str(build.ports / port.lower()), "/f")
        build.run(["wineserver", "-w"], timeout=120)
        check(fonts.joinpath("sserife.fon").exists() or any(fonts.iterdir()),
              f"wine prefix made in {time.monotonic() - started:.1f} s ({build.prefix})")
        marker.touch()
    ru = build.locales / "ru_RU.UTF-8"
    if not ru.is_dir():
        build.locales.mkdir(parents=True, exist_ok=True)
        build.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", str(ru)], timeout=120)
    check(ru.is_dir(), f"a Russian locale for wine ({ru})")
    build.ports.mkdir(parents=True, exist_ok=True)
    build.work.mkdir(parents=True, exist_ok=True)


def display_start(build):
    """A virtual display on a number no other X server here has (Xvfb picks it and writes it once
    it listens), in a session of its own so that it outlives this check; then a wine server of
    the checks' own with its desktop on it."""
    display_stop(build, quiet=True)
    build.display_file.unlink(missing_ok=True)
    build.state.mkdir(parents=True, exist_ok=True)
    log = open(build.state / "xvfb.log", "wb")
    number = open(build.display_file, "wb")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(number.fileno()), "-screen", "0",
                             "1280x1024x24", "-nolisten", "tcp"], pass_fds=[number.fileno()],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)
    number.close()
    (build.state / "xvfb.pid").write_text(str(xvfb.pid))
    wait_for(lambda: build.display_file.exists() and build.display_file.read_text().strip(), 10)
    env = dict(os.environ, DISPLAY=build.display())
    # Its socket is there before it takes connections: wait until it answers.
    answers = wait_for(lambda: build.run(["xdotool", "getdisplaygeometry"], timeout=5, env=env) == 0,
                       10, 0.1)
    if check(answers, f"virtual display {build.display()} answers"):
        build.fresh_server()
        build.retries.unlink(missing_ok=True)


def display_stop(build, quiet=False):
    """The wine server and the virtual display ended; the retries of wine's starts printed."""
    build.end_server()
    pid_file = build.state / "xvfb.pid"
    if pid_file.exists():
        try:
            os.kill(int(pid_file.read_text()), signal.SIGTERM)
        except (ProcessLookupError, ValueError):
            pass
        pid_file.unlink()
    if not quiet and build.retries.exists():
        lines = build.retries.read_text().splitlines()
        print(f"wine failed to start a program {len(lines)} time(s); each was started again:")
        print("\n".join("    " + line for line in lines))


# --- The link, the tables ---------------------------------------------------------------------


def device(build):
    """The Win32 link's own tests: COM5 leads to a simulator accepting every block, COM1 to one
    rejecting every block, COM2 to one at the line's speed that stops reading for 1.9 s at the
    20 000th byte of every block."""
    folder = build.fresh_folder("device-tests")
    devices = build.start_devices([
        ("accepting", "COM5", []),
        ("rejecting", "COM1", ["--always-reject"]),
        ("bursty", "COM2", ["--baud", "115200", "--pause-at-byte", "20000", "--pause-ms", "1900",
                            "-v"]),
    ], folder)
    env = dict(os.environ, LUMARA_TEST_PORT="COM5", LUMARA_TEST_OTHER_PORT="COM1",
               LUMARA_TEST_MISSING_PORT=MISSING_PORT, LUMARA_TEST_BURSTY_PORT="COM2")
    rc = build.run([str(WINE_RUN), str(build.bin / "tests" / "lumara_win32_device_tests.exe")],
                   timeout=120, env=env, out=folder / "out.txt")
    build.stop_devices(devices)
    text = unix_text(folder / "out.txt")
    print(text)
    summary = gtest_summary(text)
    check(rc == 0 and "PASSED" in summary and "SKIPPED" not in summary,
          f"Win32 link tests on COM5, COM1 and COM2: exit {rc}: {summary}")


def uart(build):
    """The 32-bit guest's own UART (LUMARA_GUEST_UART, its ttyS1: the 8250 driver on QEMU's
    isa-serial) as COM8, lumara-flash.exe sending the host's image (LUMARA_GUEST_UART_IMAGE:
    blocks of 1 KiB, 16 KiB and 65 535 bytes) to a lumara-devsim on the host, which keeps what it
    accepts; the host compares that with the image (tests/guest/windows32_result.py). Here: the
    run ends loaded. Only in the guest (LUMARA_GUEST32, which its init sets), where the UART is
    covered as every serial device is: the cover over the UART alone is taken off, in a mount
    namespace of this check's own. No other wine server runs beside it (the display's starts
    after it)."""
    device = os.environ.get("LUMARA_GUEST_UART")
    image = os.environ.get("LUMARA_GUEST_UART_IMAGE")
    if not os.environ.get("LUMARA_GUEST32") or not device or not image:
        print("not in the 32-bit guest (LUMARA_GUEST32, LUMARA_GUEST_UART, "
              "LUMARA_GUEST_UART_IMAGE): nothing to check here")
        sys.exit(SKIPPED)
    if os.environ.get("LUMARA_UART_UNCOVERED") != device:
        # Its own namespace, where the cover over the UART is taken off (the rest stay covered).
        if not check(not Path(device).is_char_device(), f"{device} covered before the check"):
            return
        build.end_server()
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'umount "$0" || exit 1; exec "$@"', device, sys.executable, *sys.argv]
        os.execvpe(command[0], command, dict(os.environ, LUMARA_UART_UNCOVERED=device,
                                             LUMARA_SERIAL_COVERED="1"))
    others = [d for d in wine_lane.serial_devices_reachable() if d != device]
    if not check(Path(device).is_char_device() and not others,
                 f"{device} the only serial device here (others uncovered: {others or 'none'})"):
        return
    build.run(["wine", "cmd", "/c", "exit"], timeout=120)
    build.guard_com_links()
    com8 = build.prefix / "dosdevices" / "com8"
    com8.unlink(missing_ok=True)
    com8.symlink_to(device)
    folder = build.fresh_folder("uart")
    try:
        rc = build.run([str(WINE_RUN), str(build.flash), "-q", "-p", "COM8", windows_path(image)],
                       timeout=240, out=folder / "out.txt")
    finally:
        com8.unlink(missing_ok=True)
        build.end_server()
    text = unix_text(folder / "out.txt")
    print(text)
    loaded = "Файл загружен." in text
    check(rc == 0 and loaded,
          f"lumara-flash.exe through {device} as COM8: exit {rc}, loaded: {loaded}")


def table(build, name, case=None):
    """One case of an end-to-end table of the Linux build (build/tests/NAME) with wine
    lumara-flash.exe as the flasher, its devices lumara-devsim links behind the prefix's COM
    ports; each case is a ctest test of its own (tables.cmake lists them). A case the table
    skips on wine exits SKIPPED (ctest's SKIP_RETURN_CODE). The network table runs in a network
    namespace of its own, and wine's server makes the program's sockets: the server it starts in
    there must be the only one, so none runs before or after. Without CASE: the table's cases
    could not be listed, which fails."""
    program = build.linux / "tests" / name
    if not case:
        check(False, f"the cases of {program} listed (is it built?)")
        return
    folder = build.fresh_folder(f"table-{name}-{re.sub(r'[^A-Za-z0-9_.-]', '-', case)}")
    if name == "lumara_net_tests":
        build.end_server()
    env = dict(os.environ, LUMARA_FLASH=f"{WINE_RUN} {build.flash}", LUMARA_FLASH_SYSTEM="windows",
               LUMARA_DEVSIM=str(build.devsim), LUMARA_FLASH_START_SLACK=build.start_slack,
               LUMARA_PORT_DIR=str(build.ports), LUMARA_PORT_NAMES=" ".join(COM_PORTS),
               LUMARA_MISSING_PORT=MISSING_PORT)
    log = folder / f"{name}.log"
    rc = build.run([str(program), f"--gtest_filter={case}"], timeout=600, env=env, out=log)
    if name == "lumara_net_tests":
        build.end_server()
    text = unix_text(log)
    print(text)
    lines = text.splitlines()
    passed = sum(line.startswith("[       OK ] ") for line in lines)
    failed = sum(line.startswith("[  FAILED  ] ") and line.endswith(" ms)") for line in lines)
    skipped = sum(line.startswith("[  SKIPPED ] ") and line.endswith(" ms)") for line in lines)
    if rc == 0 and not passed and not failed and skipped == 1:
        print(f"{case}: not run on wine (its reason above)")
        sys.exit(SKIPPED)
    check(rc == 0 and passed == 1 and not failed,
          f"{case} of {name} with wine lumara-flash.exe: exit {rc}, {passed} passed, "
          f"{failed} failed (see {log})")


# --- The window -------------------------------------------------------------------------------

# Each run of the window's tests: its dpi, its locale and the dialog font it expects (at 96 and
# 144 dpi on a Russian system, MS Sans Serif; at 96 dpi on a system without the Cyrillic MS Sans
# Serif).
WINDOW_RUNS = {
    "ru-96dpi": ("96", "ru_RU.UTF-8", "MS Sans Serif"),
    "ru-144dpi": ("144", "ru_RU.UTF-8", ""),
    "c-96dpi": ("96", "C.UTF-8", ""),
}


def set_dpi(build, dpi):
    build.reg("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
              dpi, "/f")


def window(build, run):
    """The Win32 window driven by its own messages on the virtual display, against a simulator
    accepting every block behind COM5; behind COM2, COM3 and COM4 devices at the line's real
    speed, 115200 baud, for the runs that take seconds: COM2 rejects the first block 8 times,
    COM3 never answers, COM4 accepts every block and writes its figures (the longest pause inside
    a block among them) after each; COM7 comes and goes."""
    dpi, lang, font = WINDOW_RUNS[run]
    folder = build.work / "window-tests"
    folder.mkdir(parents=True, exist_ok=True)
    build.ports.mkdir(parents=True, exist_ok=True)
    for old in folder.glob(f"{run}*"):
        old.unlink()
    shutil.rmtree(folder / "pictures" / run, ignore_errors=True)
    # No bench remembered by an earlier run of the program itself in this prefix.
    build.reg("delete", r"HKCU\Software\LUMARA", "/f")
    devices = build.start_devices([
        (f"{run}-devsim", "COM5", ["-o", str(folder / f"{run}.bin")]),
        (f"{run}-noisy", "COM2", ["--baud", "115200", "--reject", "8", "--reject-block", "1"]),
        (f"{run}-silent", "COM3", ["--baud", "115200", "--silent-from", "1"]),
        (f"{run}-paced", "COM4", ["--baud", "115200", "-o", str(folder / f"{run}-paced.bin"),
                                  "--stats", str(folder / f"{run}-paced.stats")]),
        (f"{run}-hotplug", HOTPLUG_PORT, ["-o", str(folder / f"{run}-hotplug.bin")]),
    ], folder)
    set_dpi(build, dpi)
    win = lambda name: windows_path(folder / name)  # noqa: E731
    env = dict(os.environ, DISPLAY=build.display(), LOCPATH=str(build.locales), LANG=lang,
               LC_ALL=lang, LUMARA_TEST_DPI=dpi, LUMARA_TEST_FONT=font, LUMARA_TEST_PORT="COM5",
               LUMARA_TEST_MISSING_PORT=MISSING_PORT, LUMARA_TEST_NOISY_PORT="COM2",
               LUMARA_TEST_SILENT_PORT="COM3", LUMARA_TEST_PACED_PORT="COM4",
               LUMARA_TEST_PACED_RECEIVED=win(f"{run}-paced.bin"),
               LUMARA_TEST_PACED_STATS=win(f"{run}-paced.stats"),
               LUMARA_TEST_RECEIVED=win(f"{run}.bin"), LUMARA_TEST_HOTPLUG_PORT=HOTPLUG_PORT,
               LUMARA_TEST_HOTPLUG_RECEIVED=win(f"{run}-hotplug.bin"),
               LUMARA_TEST_SCREENSHOT=win(f"{run}-port-list.png"),
               LUMARA_TEST_PICTURES=windows_path(folder / "pictures" / run))
    # (LUMARA_WINDOW_FILTER, a gtest filter: a part of the window's tests.) Of the 32-bit
    # build's, its whole runs against the devices and the modal loops: the whole program costs
    # 3 min more under the guest's emulation.
    window_filter = os.environ.get("LUMARA_WINDOW_FILTER") or (
        "*" if build.bits == 64 else "DeviceWindowTest.*:LineSpeed/*")
    rc = build.run([str(WINE_RUN), str(build.bin / "tests" / "app" / "win32" /
                                       "lumara_win32_window_tests.exe"),
                    f"--gtest_filter={window_filter}"], timeout=300, env=env,
                   out=folder / f"{run}.txt")
    build.stop_devices(devices)
    set_dpi(build, "96")
    text = unix_text(folder / f"{run}.txt")
    print(text)
    # The longest pauses of the window in its runs at line speed, and of the device inside a
    # block a modal loop held.
    pauses = re.findall(r"^(.*): run of .*the longest pause of the window ([0-9.]+) s", text, re.M)
    print(f"{run}, the window's longest pause: "
          f"{', '.join(f'{n} {s} s' for n, s in pauses) or 'none measured'}")
    held = re.findall(r"^(.*) held ([0-9.]+) s mid-block: the longest pause inside the block "
                      r"([0-9.]+) s", text, re.M)
    print(f"{run}, a modal loop mid-block, the device's longest pause in it: "
          f"{', '.join(f'{n} {s} s' for n, _, s in held) or 'none measured'}")
    summary = gtest_summary(text)
    check(rc == 0 and "PASSED" in summary and "SKIPPED" not in summary,
          f"Win32 window, {run}: exit {rc}: {summary}")


def desktop(build):
    """The program itself, lumara-update.exe, driven from another process as an operator's
    desktop sees it (lumara_win32_pause_probe --drive): it picks COM2, a device at 115200 baud
    rejecting each of two 8 KiB blocks 8 times before it accepts it (12.8 s on the line), starts
    the run, and times the window's longest pause with WM_NULL from outside, naming the log line
    it came after."""
    folder = build.fresh_folder("desktop")
    # The window's tests leave the desktop as they leave it: the program starts on a server and
    # a desktop of its own.
    build.fresh_server()
    (folder / "long.hex").write_text(("2000" + "5A" * 8192) * 2)
    devices = build.start_devices([("devsim", "COM2", ["--baud", "115200", "--reject", "8"])],
                                  folder)
    display = build.display()
    app_out = open(folder / "app.txt", "wb")
    app = subprocess.Popen(["timeout", "150", str(WINE_RUN), str(build.update)], stdout=app_out,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           env=dict(os.environ, DISPLAY=display, LOCPATH=str(build.locales),
                                    LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8"))
    rc = build.run([str(WINE_RUN), str(build.bin / "tests" / "app" / "win32" /
                                       "lumara_win32_pause_probe.exe"),
                    "--drive", "COM2", windows_path(folder / "long.hex")], timeout=140,
                   env=dict(os.environ, DISPLAY=display), out=folder / "probe.txt")
    # The probe closed the window; one that is still there (a box open) is ended here.
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        build.run(build.wine_of_prefix() + ["taskkill", "/f", "/im", "lumara-update.exe"],
                  timeout=30, env=dict(os.environ, DISPLAY=display))
        app.wait()
    app_out.close()
    build.stop_devices(devices)
    # The bench it remembered (the port and the file of this run) is not the window tests'.
    build.reg("delete", r"HKCU\Software\LUMARA", "/f")
    probe = unix_text(folder / "probe.txt")
    print(probe)
    line = re.search(r"^desktop run of (.*)$", probe, re.M)
    print(f"lumara-update.exe driven from another process, a run of "
          f"{line.group(1) if line else 'nothing measured'}")
    check(rc == 0, f"lumara-update.exe driven from another process: the file loaded, no pause "
          f"over 0.25 s (exit {rc}; {'' if rc == 0 else build.display_state()})")


# --- The installer ----------------------------------------------------------------------------

OTHER_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LUMARA Updater"
SHORTCUT = "металлодетектора"


def package(build, ending="-setup.exe"):
    """The build's installer (or, ending ".zip", its portable zip)."""
    found = sorted((build.bin / "packages").glob(f"lumara-update-*-{build.arch}{ending}"))
    if not found:
        raise SystemExit(f"no package lumara-update-*-{build.arch}{ending} in {build.bin}/packages")
    return found[0]


def shortcut(build):
    """The Start menu's shortcut, in the menu of all users or of one (looked at often: under the
    guest's emulation a walk of the whole drive takes seconds)."""
    drive = build.prefix / "drive_c"
    menus = [drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu"]
    menus += (drive / "users").glob("*/AppData/Roaming/Microsoft/Windows/Start Menu")
    menus += (drive / "users").glob("*/Start Menu")
    return next((p for menu in menus if menu.is_dir() for p in menu.rglob(f"*{SHORTCUT}*.lnk")),
                None)


def uninstall(build, folder, log):
    """The uninstaller runs a copy of itself and returns at once: wait until the programs and the
    shortcut are gone (the shortcut goes last: under the 32-bit guest's emulation on two cores, a
    while after the programs)."""
    if (folder / "Uninstall.exe").exists():
        build.run([str(WINE_RUN), str(folder / "Uninstall.exe"), "/S"], timeout=60, out=log)
        wait_for(lambda: not (folder / "lumara-update.exe").exists() and
                 not (folder / "lumara-flash.exe").exists() and shortcut(build) is None, 60, 0.2)


def other_build_traces(build, folder):
    """What of the 64-bit build an installer left in the prefix: its folder, the Start menu's
    shortcut, its keys in the 64-bit view."""
    left = []
    if folder.exists():
        left.append("the folder")
    if shortcut(build):
        left.append("the shortcut")
    if build.reg("query", OTHER_KEY, view=64) == 0:
        left.append("the uninstall key")
    if build.reg("query", r"HKLM\Software\LUMARA\LUMARA Updater", view=64) == 0:
        left.append("the folder's key")
    return ", ".join(left)


def other_build(build, shown):
    """One build installed at a time (packaging/other-build.nsh.in). In a 64-bit prefix the
    32-bit build's uninstall entry, as its installer leaves it in the 32-bit view of the
    registry, makes the 64-bit installer refuse. Silently it ends non-zero (2, aborted by its
    script); run as an operator runs it (Enter on each page) it says so before it installs
    anything (read in wine's trace of the message box), and ends the same way. Either way nothing
    is installed: no folder, shortcut or key in the 64-bit view."""
    folder = build.fresh_folder("installer-other-shown" if shown else "installer-other")
    other = build.prefix / "drive_c" / "LUMARA-other"
    shutil.rmtree(other, ignore_errors=True)
    # Nothing of the 64-bit build left from a run cut short.
    build.reg("delete", OTHER_KEY, "/f", view=64)
    build.reg("delete", r"HKLM\Software\LUMARA", "/f", view=64)
    build.reg("add", OTHER_KEY, "/v", "UninstallString", "/t", "REG_SZ", "/d",
              r'"C:\Program Files (x86)\LUMARA Updater\Uninstall.exe"', "/f", view=32)
    setup = package(build)
    if not shown:
        # Plain wine: cmake/wine-run would take the silent non-zero exit for a failed start.
        rc = build.run(["wine", str(setup), "/S", r"/D=C:\LUMARA-other"], timeout=120,
                       out=folder / "setup-other.txt")
        left = other_build_traces(build, other)
        check(rc == 2 and not left, f"installer refuses silently while the 32-bit build is "
              f"installed: exit {rc} (2 wanted), installed: {left or 'nothing'}")
    else:
        said = ("Уже установлена 32-разрядная версия программы (C:\\\\Program Files (x86)\\\\"
                "LUMARA Updater). Удалите её в")
        display = build.display()
        env = dict(os.environ, DISPLAY=display, WINEDEBUG="+msgbox")
        trace = folder / "setup-other-shown.txt"
        out = open(trace, "wb")
        process = subprocess.Popen(["wine", str(setup), r"/D=C:\LUMARA-other"], stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        xenv = dict(os.environ, DISPLAY=display)

        def enter():
            pages = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "ЛУМАРА"],
                                   capture_output=True, text=True, env=xenv).stdout.split()
            if pages:
                build.run(["xdotool", "windowfocus", "--sync", pages[-1], "key", "Return"],
                          timeout=10, env=xenv)

        seen = False
        for _ in range(60):
            if said in wine_trace_text(trace):
                seen = True
                break
            if process.poll() is not None:
                break
            enter()
            time.sleep(1)
        # The message's OK, then the aborted page's button.
        for _ in range(20):
            if process.poll() is not None:
                break
            enter()
            time.sleep(1)
        if process.poll() is None:
            process.terminate()
        rc = process.wait()
        out.close()
        left = other_build_traces(build, other)
        check(seen and rc == 2 and not left,
              f"installer says the 32-bit build is installed, and where (message seen: {seen}); "
              f"exit {rc} (2 wanted), installed: {left or 'nothing'}")
    build.reg("delete", OTHER_KEY, "/f", view=32)
    # A planted fault may have installed it: the uninstaller takes it away again.
    uninstall(build, other, folder / "uninstall-refused.txt")


def other_build_gone(build):
    """Without the 32-bit build's entry the 64-bit installer installs (and is uninstalled)."""
    folder = build.fresh_folder("installer-alone")
    other = build.prefix / "drive_c" / "LUMARA-other"
    shutil.rmtree(other, ignore_errors=True)
    build.reg("delete", OTHER_KEY, "/f", view=32)
    rc = build.run([str(WINE_RUN), str(package(build)), "/S", r"/D=C:\LUMARA-other"],
                   timeout=120, out=folder / "setup-alone.txt")
    check(rc == 0 and (other / "lumara-update.exe").exists() and
          build.reg("query", OTHER_KEY, view=64) == 0,
          f"installer with the 32-bit build's entry gone: exit {rc}, installed: "
          f"{', '.join(sorted(p.name for p in other.iterdir())) if other.exists() else 'nothing'}")
    uninstall(build, other, folder / "uninstall-other.txt")


# NSIS takes /D= unquoted, so the folder has no blank here.
TARGET = r"C:\LUMARA"


def installed(build):
    return build.prefix / "drive_c" / "LUMARA"


def install(build):
    """The installer as an operator runs it, silently (the fixture windows.fixture.installed):
    the programs, the sample file, the licence, the notices and the Start menu's shortcut in
    place."""
    folder = build.fresh_folder("installer")
    shutil.rmtree(installed(build), ignore_errors=True)
    rc = build.run([str(WINE_RUN), str(package(build)), "/S", f"/D={TARGET}"], timeout=120,
                   out=folder / "setup.txt")
    missing = [f for f in ("lumara-update.exe", "lumara-flash.exe", "samples/demo-firmware.hex",
                           "Uninstall.exe", "licence.txt", "NOTICES.txt")
               if not (installed(build) / f).is_file()]
    if not (installed(build) / "trusted-keys").is_dir():
        missing.append("trusted-keys\\")
    link = shortcut(build)
    check(rc == 0 and not missing and link is not None,
          f"installer: programs, sample, licence and notices, Start menu shortcut: exit {rc}, "
          f"missing: {', '.join(missing) or 'none'}, shortcut: {link.name if link else 'none'}")


def licence(build):
    """The licence page the installer showed is the programs' own terms, not CPack's placeholder;
    the notices hold the licences of what is linked in."""
    terms = (installed(build) / "licence.txt").read_text(errors="replace")
    notices = (installed(build) / "NOTICES.txt").read_text(errors="replace")
    projects = list(build.bin.glob("_CPack_Packages/*/NSIS*/project.nsi"))
    check("Все права принадлежат LUMARA" in terms, "licence.txt: the programs' own terms")
    check("CPack" not in terms, "licence.txt: not CPack's placeholder")
    check("GNU LESSER GENERAL PUBLIC LICENSE" in notices and "CLI11" in notices,
          "NOTICES.txt names CLI11 and holds the LGPL")
    check(any("licence.txt" in p.read_text(errors="replace") for p in projects),
          "the installer's licence page shows licence.txt")


def version(build):
    """The installed lumara-flash.exe says the project's version."""
    wanted = re.search(r"^project\(lumara-updater VERSION ([0-9.]+)",
                       (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)
    said, rc = build.output([str(WINE_RUN), str(installed(build) / "lumara-flash.exe"),
                             "--version"])
    check(rc == 0 and said.strip() == wanted,
          f"installed lumara-flash.exe --version: '{said.strip()}' ({wanted} wanted)")


def trusted_keys(build):
    """A maker's key put into the installed trusted-keys folder, as an administrator does: the
    installed lumara-flash.exe then takes the file only with that maker's signature."""
    folder = build.fresh_folder("installer-keys")
    public, secret = folder / "maker.pub", folder / "maker.key"
    build.run(["minisign", "-G", "-W", "-p", str(public), "-s", str(secret)], timeout=30)
    sample = installed(build) / "samples" / "demo-firmware.hex"
    shutil.copy(sample, folder / "signed.hex")
    shutil.copy(sample, folder / "unsigned.hex")
    build.run(["minisign", "-S", "-s", str(secret), "-m", str(folder / "signed.hex"), "-t",
               "ЛУМАРА, демонстрация"], timeout=30)
    keys = installed(build) / "trusted-keys"
    shutil.copy(public, keys)
    try:
        flash = str(installed(build) / "lumara-flash.exe")
        signed = build.output([str(WINE_RUN), flash, "--check",
                               windows_path(folder / "signed.hex")])[0].split("\n")[0]
        unsigned = build.output([str(WINE_RUN), flash, "--check",
                                 windows_path(folder / "unsigned.hex")])[0].split("\n")[0]
    finally:
        (keys / "maker.pub").unlink()
    key_id = public.read_text().splitlines()[0].rsplit(" ", 1)[-1]
    verdict = f"Подпись производителя верна: ключ {key_id}, «ЛУМАРА, демонстрация»"
    check(signed == verdict, f"the signed file taken: '{signed}'")
    check(unsigned.startswith("Ошибка: файл не подписан: нет файла подписи ") and
          unsigned.endswith("unsigned.hex.minisig"), f"the unsigned file refused: '{unsigned}'")


def installed_window(build):
    """The installed window: its caption shows on the display; asked to close, it ends. A start
    that wine ends at once (under the 32-bit guest's emulation its CreateWindowEx now and then
    failed right after the installer, the desktop window of wine's explorer going away under it)
    is tried again, at most twice, 3 s later and with wine's errors shown, and noted with the
    retries of wine's starts."""
    folder = build.fresh_folder("installer-window")
    display = build.display()
    tries = 60 if os.environ.get("LUMARA_GUEST32") else 20
    debug = "-all"
    found = ""
    for attempt in (1, 2, 3):
        out = open(folder / "window.txt", "wb")
        window = subprocess.Popen(["wine", str(installed(build) / "lumara-update.exe")],
                                  stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  env=dict(os.environ, DISPLAY=display, WINEDEBUG=debug))
        found = build.find_window(SHORTCUT, tries, alive=lambda: window.poll() is None)
        out.close()
        if found or window.poll() is None:
            break
        with open(build.retries, "a") as note:
            note.write(f"checks.py: wine ended without starting the installed lumara-update.exe "
                       f"(attempt {attempt}, exit {window.returncode})\n")
        shutil.copy(folder / "window.txt", folder / f"window-{attempt}.txt")
        debug = "err+all,fixme-all"
        time.sleep(3)
    build.run(build.wine_of_prefix() + ["taskkill", "/im", "lumara-update.exe"], timeout=30,
              env=dict(os.environ, DISPLAY=display))
    try:
        window.wait(20)
        ended = True
    except subprocess.TimeoutExpired:
        ended = False
        window.kill()
        window.wait()
    check(bool(found), f"installed lumara-update.exe opens its window ({found or 'not found'}; "
          f"{'' if found else build.display_state()})")
    check(ended, "asked to close, it ends")
    if not found or not ended:
        print(unix_text(folder / "window.txt"))


def uninstall_check(build):
    """The uninstaller removes the programs and the shortcut (the fixture's cleanup)."""
    folder = build.fresh_folder("uninstaller")
    uninstall(build, installed(build), folder / "uninstall.txt")
    left = [p.name for p in installed(build).iterdir()] if installed(build).exists() else []
    link = shortcut(build)
    check(not (installed(build) / "lumara-update.exe").exists() and
          not (installed(build) / "lumara-flash.exe").exists() and link is None,
          f"uninstaller removes the programs and the shortcut; left: {' '.join(left)} "
          f"{link or ''}")


# --- DLLs beside the programs, signatures -------------------------------------------------------

# The programs run from a folder that also holds DLLs named like the system's that they
# delay-load, as a Downloads folder may: bcrypt, cfgmgr32, setupapi, uxtheme (for the window not
# uxtheme, which wine's own comctl32 asks for by name as it starts, before any code of the program
# runs). Each run: the program, the DLLs it must load from the system folder, those planted, its
# arguments.
PLANTED_RUNS = {
    "flash": ("lumara-flash.exe", ["setupapi", "bcrypt"],
              ["bcrypt", "cfgmgr32", "setupapi", "uxtheme", "ws2_32"],
              ["-p", MISSING_PORT, "--report", "report.jsonl", "demo-firmware.hex"]),
    "network": ("lumara-flash.exe", ["ws2_32"], ["ws2_32"],
                ["-p", "tcp://127.0.0.1:9", "demo-firmware.hex"]),
    "window": ("lumara-update.exe", ["setupapi"], ["bcrypt", "cfgmgr32", "setupapi", "ws2_32"], []),
}


def planted(build, run):
    """Wine is told to prefer a DLL found by the search order to its own (=n,b), as Windows would
    take it; its loader's trace (+loaddll) then shows where each DLL of the process came from.
    No DLL may come from the programs' folder, and the run must have loaded the DLLs it reaches
    from the system folder: lumara-flash.exe with --report (a port that does not exist) setupapi
    for the port's adapter and bcrypt for the file's SHA-256, with a network port (nothing
    listens there) ws2_32, the window setupapi for its port list."""
    program, wants, dlls, args = PLANTED_RUNS[run]
    folder = build.fresh_folder(f"planted-dlls-{run}")
    for file in (build.update, build.flash, ROOT / "samples" / "demo-firmware.hex"):
        shutil.copy(file, folder)
    made = build.bin / "planted.dll"
    if not made.exists():
        triplet = "x86_64-w64-mingw32" if build.bits == 64 else "i686-w64-mingw32"
        subprocess.run([f"{triplet}-gcc", "-shared", "-o", str(made), "-x", "c", "-"],
                       input=b"int lumara_planted_dll;", check=True)
    for dll in dlls:
        shutil.copy(made, folder / f"{dll}.dll")
    env = dict(os.environ, WINEDEBUG="+loaddll",
               WINEDLLOVERRIDES=f"mscoree,mshtml=;{','.join(dlls)}=n,b")
    trace = folder / f"{run}.trace"
    paths = ""
    for _ in (1, 2, 3):  # wine now and then fails to start a program (cmake/wine-run)
        with open(folder / f"{run}.out", "wb") as out, open(trace, "wb") as err:
            if run == "window":
                env["DISPLAY"] = build.display()
                window = subprocess.Popen(["wine", program], cwd=folder, env=env, stdout=out,
                                          stderr=err, stdin=subprocess.DEVNULL)
                build.find_window(SHORTCUT, 20)
                build.run(build.wine_of_prefix() + ["taskkill", "/im", program], timeout=30,
                          env=dict(os.environ, DISPLAY=env["DISPLAY"]))
                try:
                    window.wait(20)
                except subprocess.TimeoutExpired:
                    window.kill()
                    window.wait()
            else:
                try:
                    subprocess.run(["wine", program, *args], cwd=folder, env=env, stdout=out,
                                   stderr=err, stdin=subprocess.DEVNULL, timeout=60)
                except subprocess.TimeoutExpired:
                    pass
        # Every module the process loaded, by its path (the trace doubles each backslash).
        paths = "\n".join(re.sub(r"\\+", r"\\", m) for m in re.findall(
            r'trace:loaddll:build_module Loaded L"([^"]*)"', unix_text(trace)))
        if "\\" + program.lower() in paths.lower():
            break
    from_folder = [p for p in paths.splitlines()
                   if f"planted-dlls-{run}\\".lower() in p.lower() and not p.lower().endswith(".exe")]
    missing = [dll for dll in wants if not re.search(
        rf"\\windows\\(system32|syswow64)\\{dll}\.dll$", paths, re.I | re.M)]
    check(not from_folder, f"DLLs named like the system's beside {program} ({', '.join(dlls)}): "
          f"loaded from the program's folder: {' '.join(from_folder) or 'none'}")
    check(not missing, f"{', '.join(wants)} loaded from the system folder (not loaded at all: "
          f"{', '.join(missing) or 'none'}; see {trace})")


def signatures(build):
    """The build's packages as scripts/package --sign made them: the installer, the programs in
    the zip and, installed from it, the programs and the uninstaller each carry a signature that
    verifies against the lane's certificate; one byte changed in a copy of the installer breaks
    its signature."""
    folder = build.fresh_folder("signatures")
    certificate = ROOT / "build-mingw" / "signing" / "cert.pem"
    target = build.prefix / "drive_c" / "LUMARA-SIGNED"
    shutil.rmtree(target, ignore_errors=True)
    setup = package(build)
    subprocess.run(["unzip", "-q", str(package(build, ".zip")), "-d",
                    str(folder / "zip")], check=True)
    build.run([str(WINE_RUN), str(setup), "/S", r"/D=C:\LUMARA-SIGNED"], timeout=120,
              out=folder / "setup.txt")
    files = [setup, *sorted(folder.glob("zip/*/*.exe")), *sorted(target.glob("*.exe"))]
    for file in files:
        said, rc = build.output(["osslsigncode", "verify", "-CAfile", str(certificate), "-in",
                                 str(file)])
        check(rc == 0 and re.search(r"^Signature verification: ok", said, re.M) is not None,
              f"{file.name}: signed with the lane's certificate")
    tampered = folder / "tampered.exe"
    shutil.copy(setup, tampered)
    with open(tampered, "r+b") as f:
        f.seek(tampered.stat().st_size // 2)
        f.write(b"\xff")
    rc = build.output(["osslsigncode", "verify", "-CAfile", str(certificate), "-in",
                       str(tampered)])[1]
    check(rc != 0, "a copy of the installer with one byte changed does not verify")
    # 6: the installer, two programs in the zip, two installed and the uninstaller.
    check(len(files) == 6, f"{len(files)} of 6 signed files found: {' '.join(f.name for f in files)}")
    uninstall(build, target, folder / "uninstall.txt")


def compiled_32bit(build):
    """The 32-bit build's test programs, compiled with it: a test that does not compile for i686
    fails the build."""
    folder = Path(os.environ.get("LUMARA_WIN32_BUILD", ROOT / "build-mingw32"))
    for exe in ("tests/lumara_unit_tests.exe", "tests/lumara_win32_stop_tests.exe",
                "tests/lumara_trust_files_tests.exe", "tests/lumara_win32_device_tests.exe",
                "tests/app/win32/lumara_win32_window_tests.exe"):
        check((folder / exe).is_file(), f"32-bit test program compiled: {folder.name}/{exe}")


CHECKS = {
    "prefix": prefix, "display-start": display_start, "display-stop": display_stop,
    "device": device, "uart": uart, "table": table, "window": window, "desktop": desktop,
    "other-build-silent": lambda b: other_build(b, shown=False),
    "other-build-shown": lambda b: other_build(b, shown=True),
    "other-build-gone": other_build_gone, "install": install, "licence": licence,
    "version": version, "trusted-keys": trusted_keys, "installed-window": installed_window,
    "uninstall": uninstall_check, "planted": planted, "signatures": signatures,
    "compiled-32bit": compiled_32bit,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in CHECKS:
        sys.exit(f"usage: checks.py {{{'|'.join(CHECKS)}}} [ARG]")
    if sys.argv[1] != "compiled-32bit":
        state = os.environ.get("LUMARA_WINE_STATE") or os.environ.get("LUMARA_WIN_BUILD")
        wine_lane.covered_or_reexec(Path(state or ROOT / "build-mingw") / "no-serial-device")
    lane_build = wine_lane.Build()
    CHECKS[sys.argv[1]](lane_build, *sys.argv[2:])
    if failures:
        print(f"{len(failures)} failed: " + "; ".join(failures))
    sys.exit(1 if failures else 0)
