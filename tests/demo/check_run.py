#!/usr/bin/env python3
"""The README's first command as a newcomer at a desktop meets it.

    check_run.py [--build DIR]

`scripts/run --demo` on a virtual display of its own (Xvfb) must open the updater window with
the simulated detector's port /dev/ttyV0 in its port list and chosen and the sample file in its
file field, and must clean up after itself when the window is ended. The window says on stdout
when it has first been painted and which ports its list holds (LUMARA_REPORT_FIRST_PAINT); the
check also finds it on the display by its caption (xdotool), then ends it as the operator's
desktop would when the session ends (SIGTERM).

It runs in a private mount namespace where this machine's serial devices are empty files
(scripts/cover-serial-devices: the window's default port is /dev/ttyS0), so it needs root, as
/dev/ttyV0 does. What it saw goes to stdout; it exits 1 when the window did not show what it
should. DIR (default build/) holds its work folder, check-run/.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parents[2]
LINK = "/dev/ttyV0"
CAPTION = "металлодетектора"


class Failed(Exception):
    pass


def wait_for(condition, seconds, step=0.1):
    """Polls condition until it is true or seconds have passed; returns its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def lines(path):
    try:
        return path.read_text(encoding="utf-8", errors="replace").splitlines()
    except FileNotFoundError:
        return []


def xdotool(display, *args):
    done = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def children_named(pid, name):
    """The processes named name whose parent is pid."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and comm == name:
            found.append(int(entry.name))
    return found


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return state[state.rindex(")") + 2] != "Z"


def end_session(run):
    """Ends what the demo started: SIGTERM to its session (the simulator takes its link away),
    SIGKILL to what is left after 5 s."""
    def members():
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    stat = (entry / "stat").read_text()
                except OSError:
                    continue
                if int(stat[stat.rindex(")") + 2:].split()[3]) == run.pid and alive(int(entry.name)):
                    found.append(int(entry.name))
        return found

    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in members():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if wait_for(lambda: not members(), 5):
            break
    run.wait()


def check(work):
    stdout, stderr = work / "stdout", work / "stderr"

    def fail(what):
        text = [f"check-run: FAIL: {what}", "--- scripts/run --demo, stdout:", *lines(stdout),
                "--- stderr (last lines):", *lines(stderr)[-20:]]
        raise Failed("\n".join(text))

    if os.path.lexists(LINK):
        raise Failed(f"check-run: {LINK} is there already (another demo running?); remove it "
                     "first")

    # A display of its own: Xvfb picks a free number and writes it on the pipe.
    read_end, write_end = os.pipe()
    with open(work / "xvfb.log", "wb") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                                stdout=log, stderr=log)
    os.close(write_end)
    run = None
    try:
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise Failed("check-run: Xvfb gave no display number: " +
                         " ".join(lines(work / "xvfb.log")[-5:]))
        display = f":{number}"
        wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"],
                                        env={**os.environ, "DISPLAY": display},
                                        capture_output=True).returncode == 0, 10)

        # As a newcomer runs it at a desktop: nothing of the test runs' offscreen platform.
        env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
        env.update(DISPLAY=display, LUMARA_REPORT_FIRST_PAINT="1")
        with open(stdout, "wb") as out, open(stderr, "wb") as err:
            # In a session of its own: a check that fails ends the demo whole (the window, the
            # simulator and its link), not only the script.
            run = subprocess.Popen([str(SOURCE / "scripts" / "run"), "--demo"], cwd=SOURCE,
                                   env=env, stdout=out, stderr=err, start_new_session=True)

        # scripts/run builds first (nothing to do after the lane's build), then starts the window.
        painted = lambda: "painted" in lines(stdout)
        wait_for(lambda: painted() or run.poll() is not None, 120)
        if not painted():
            if run.poll() is not None:
                fail("scripts/run --demo ended without showing the window")
            fail("no window painted within 120 s")
        time.sleep(0.5)  # the port lines follow the painted one
        window = xdotool(display, "search", "--onlyvisible", "--name", CAPTION).split("\n")[0]
        if not window:
            fail("no window with the updater's caption on the display")
        pid = int(xdotool(display, "getwindowpid", window))
        program = os.readlink(f"/proc/{pid}/exe")
        print(f"check-run: window {window} of {program} on {display}: "
              f"{xdotool(display, 'getwindowname', window)}")
        seen = lines(stdout)
        ports = [line[len("port "):] for line in seen if line.startswith("port ")]
        if f"port {LINK}" not in seen:
            fail(f"the window's port list does not hold {LINK}: {' '.join(ports)}")
        print(f"check-run: its port list: {' '.join(ports)}")
        # Ready for a run: the simulator's port chosen, the sample file in the field.
        if f"chosen {LINK}" not in seen:
            fail(f"the window does not start on {LINK}")
        sample = SOURCE / "samples" / "demo-firmware.hex"
        files = [line[len("file "):] for line in seen if line.startswith("file ")]
        if f"file {sample}" not in seen:
            fail(f"the window's file field is not the sample file: {' '.join(files)}")
        print(f"check-run: it starts on {LINK} with {files[0]}")

        # Ended: the simulator and its link go with the window.
        sims = children_named(run.pid, "lumara-devsim")
        if not sims:
            fail("no simulator running beside the window")
        os.kill(pid, signal.SIGTERM)
        status = run.wait()
        run = None
        print(f"check-run: scripts/run --demo ended with status {status} once the window was "
              "ended")
        if os.path.lexists(LINK):
            fail(f"{LINK} left behind")
        if alive(sims[0]):
            os.kill(sims[0], signal.SIGTERM)
            fail(f"the simulator on {LINK} left running")
        print("check-run: ok")
    finally:
        if run is not None:
            end_session(run)
        xvfb.terminate()
        xvfb.wait()


def main(argv):
    build = pathlib.Path(argv[argv.index("--build") + 1]) if "--build" in argv else \
        SOURCE / "build"
    if "--in-namespace" not in argv:
        if shutil.which("xdotool") is None or shutil.which("Xvfb") is None:
            print("check-run: needs Xvfb and xdotool (scripts/deps xvfb xauth xdotool)",
                  file=sys.stderr)
            return 1
        if subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                          capture_output=True).returncode != 0:
            print("check-run: no private mount namespace here (it needs root): not starting a "
                  "window whose\n  default port is a serial port of this machine",
                  file=sys.stderr)
            return 1
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                               __file__, "--in-namespace", "--build", str(build)]).returncode
    work = build / "check-run"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    subprocess.run([str(SOURCE / "scripts" / "cover-serial-devices"),
                    str(work / "no-serial-device")], check=True)
    try:
        check(work)
    except Failed as failure:
        print(failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
