#!/usr/bin/env python3
"""The drivers lane: lumara-flash against the kernel's real serial drivers, inside a QEMU guest
(no KVM needed: -accel tcg) running Debian's own kernel, the device simulated:
  8250 ISA   ttyS1-3 in the guest  <- QEMU isa-serial  <- a host pty <- lumara-devsim
  8250 PCI   ttyS4 on              <- QEMU pci-serial  <- a host pty <- lumara-devsim
  ftdi_sio   ttyUSB*               <- QEMU usb-serial on qemu-xhci <- a host pty <- lumara-devsim
  cdc_acm    ttyACM0 <- dummy_hcd <- the kernel's ACM gadget (g_serial) -> ttyGS0 <- lumara-devsim
             --tty in the guest
  pty        lumara-flash on this machine <- a pty <- lumara-devsim (the reference path)
Every row of rows.txt is a ctest test of its own (tests/guest/CMakeLists.txt):
  drivers.py CONFIG boot      boots the guest once for the rows (the fixture's setup): a keeper
                              process of its own holds QEMU, the host's simulators and the
                              guest's console, and answers the rows on a Unix socket
  drivers.py CONFIG row ID    runs row ID (in the guest, or on this machine for the pty rows) and
                              checks what the guest and the devices report
  drivers.py CONFIG run ID    runs a silent row in the guest and keeps what it reported (the
                              fixture of its three checks)
  drivers.py CONFIG check ID [busy|low-latency]
                              checks what the run of a silent row reported: the row's outcome,
                              the busy port or low latency
  drivers.py CONFIG end       powers the guest off (the fixture's cleanup), prints the figures
QEMU is handed no serial port of this machine, only the simulators' /dev/pts paths.
QEMU does not pace its lines at the baud rate: the rows check outcomes and bounds, not speed.
"""

import hashlib
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

GADGET_SERIAL = "LUMARA-ACM-1"

# Bounds, in milliseconds. A silent device: its error line no earlier than the reply time-out
# after the last byte of the block it does not answer reached it, and within 1350 ms; on an FTDI
# adapter or a CDC-ACM device plus the line time of what its chip or bridge may still hold of the
# silent rows' 1 KiB blocks (at 115200 8N1; the link allows for no more than the block). The
# closing line follows the error line within 500 ms. A device that stops reading: its error line
# no earlier than the reply time-out after the block's write began (the guest's file line comes
# just before it), and within the link's stall limit for the path after the device stopped
# (1100 ms and the line time of what the path can take unseen: 256 bytes behind a UART, 4 KiB
# behind a USB-serial chip, 16 KiB behind a CDC-ACM device or a pseudo-terminal), plus the line
# time of a full serial-core buffer (4 KiB) and 250 ms for the emulation to fill what lies
# between. The device's lines are stamped by host processes (the simulator's reader, the
# console's reader) that a busy machine runs a little late: every bound between a device's line
# and lumara-flash's, stamped by different readers, allows STAMP_SLACK_MS on either side.
SILENT_MIN_MS = 1100
SILENT_MAX_MS = 1350
UNSEEN_1K_MS = 89  # what an adapter's chip or a CDC-ACM bridge may hold of a 1 KiB block
CLOSE_MAX_MS = 500
STALL_MIN_MS = 1100
STALL_FILL_MS = 356 + 250  # 356: the line time of 4 KiB
STALL_LIMIT_MS = {"pty": 2523, "isa": 1123, "pci": 1123, "ftdi": 1456, "acm": 2523, "acmhs": 2523}
UNPLUG_MAX_MS = 1000
STAMP_SLACK_MS = 25

# The firmware files: the payload sizes of their blocks.
FIRMWARE = {
    "image": [1, 16, 1000, 4093, 16384, 300],
    "resend": [100, 100, 100],
    "silent": [1024, 1024, 1024],
    "stall": [65535],
    "line1k": [1024] * 16,
    "line16k": [16384, 16384],
    "line64k": [65535, 65535],
    "tiny": [4],
}

BOOT_SECONDS = 120  # from QEMU's start to the guest's "ready"


def now_us():
    return time.time_ns() // 1000


# --- The rows -------------------------------------------------------------------------------------


class Row:
    def __init__(self, line):
        (self.id, self.path, self.check, self.kind, self.port, self.firmware, self.opts,
         limit) = line.split("|")
        self.limit = int(limit) if limit else 10

    def host_device(self):
        """Whether the row's device is a simulator on this machine behind a QEMU port."""
        return self.port.startswith(("isa:", "pci:", "usb:LUMARA-FTDI-", "plug:"))

    def guest_line(self):
        """The row as /lane/rows in the guest holds it."""
        opts = self.opts if self.path in ("acm", "acmhs") else ""
        speed = {"acm": "full", "acmhs": "high"}.get(self.path, "none")
        if self.kind == "speed":
            speed = "none"
        fw = self.firmware + ".hex" if self.firmware else ""
        return f"{self.id}|{self.kind}|{self.port}|{fw}|{opts}|{self.limit}|{speed}"


def read_rows(path):
    rows = []
    for line in Path(path).read_text().splitlines():
        if line and not line.startswith("#"):
            rows.append(Row(line))
    return rows


# --- Firmware -------------------------------------------------------------------------------------


class Firmware:
    """NAME.hex of blocks with the given payload sizes (random bytes); the chain as the device
    must receive it and the chain's length after each block."""

    def __init__(self, folder, name):
        self.name = name
        self.hex = Path(folder) / f"{name}.hex"
        self.chain_file = Path(folder) / f"{name}.bin"
        if not self.hex.exists():
            chain = b"".join(
                size.to_bytes(2, "big") + os.urandom(size) for size in FIRMWARE[name])
            self.chain_file.write_bytes(chain)
            self.hex.write_text(chain.hex())
        self.chain = self.chain_file.read_bytes()
        self.ends = [0]
        for size in FIRMWARE[name]:
            self.ends.append(self.ends[-1] + 2 + size)

    def blocks(self):
        return len(self.ends) - 1


def make_all_firmware(folder):
    Path(folder).mkdir(parents=True, exist_ok=True)
    return {name: Firmware(folder, name) for name in FIRMWARE}


# --- Stamped lines --------------------------------------------------------------------------------


class StampedLines:
    """The lines of a stream, each with the time (microseconds) it arrived, kept and written to
    FILE as "MICROSECONDS<TAB>line"."""

    def __init__(self, stream, file, prefix=""):
        self.lines = []
        self.cond = threading.Condition()
        self.closed = False
        self._file = open(file, "a", encoding="utf-8")
        self._prefix = prefix
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            t = now_us()
            text = raw.rstrip(b"\n")
            if text.endswith(b"\r"):
                text = text[:-1]
            text = self._prefix + text.decode("utf-8", "replace")
            self._file.write(f"{t}\t{text}\n")
            self._file.flush()
            with self.cond:
                self.lines.append((t, text))
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def join(self, seconds=5):
        self._thread.join(seconds)
        self._file.close()


def read_stamped(file):
    out = []
    try:
        for line in Path(file).read_text(encoding="utf-8").splitlines():
            t, _, text = line.partition("\t")
            out.append((int(t), text))
    except FileNotFoundError:
        pass
    return out


# --- Devices on the host --------------------------------------------------------------------------


class HostDevice:
    """lumara-devsim for a row with its options: what it accepted in FOLDER/ID.bin, its figures in
    ID.stats, its log stamped in ID.log."""

    def __init__(self, devsim, folder, row_id, opts):
        folder = Path(folder)
        self.id = row_id
        for suffix in ("bin", "stats", "log"):
            (folder / f"{row_id}.{suffix}").unlink(missing_ok=True)
        self.proc = subprocess.Popen(
            [devsim, "-v", "-o", str(folder / f"{row_id}.bin"), "--stats",
             str(folder / f"{row_id}.stats"), *opts.split()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.log = StampedLines(self.proc.stderr, folder / f"{row_id}.log")
        ready, _, _ = select.select([self.proc.stdout], [], [], 5)
        port = self.proc.stdout.readline().decode().strip() if ready else ""
        # Only a simulator's pseudo-terminal is ever handed on.
        if not re.fullmatch(r"/dev/pts/[0-9]+", port):
            self.stop()
            raise RuntimeError(f"row {row_id}: the device gave no pseudo-terminal ('{port}')")
        self.port = port

    def said(self, text):
        with self.log.cond:
            return any(text in line for _, line in self.log.lines)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.join()


def stop_devices(devices):
    """Ends the devices all at once, each then waited for."""
    for dev in devices:
        if dev.proc.poll() is None:
            dev.proc.terminate()
    for dev in devices:
        dev.stop()


# --- The guest's keeper ---------------------------------------------------------------------------


class Keeper:
    """Holds QEMU, the simulators of the rows whose device is on the host, and the guest's console
    (each line stamped as it arrives, in console.log); runs the rows asked of it on its socket."""

    def __init__(self, config):
        self.cfg = config
        self.run = Path(config["run"])
        self.rows = read_rows(config["rows"])
        self.devices = {}
        self.monitor_sent = []  # (microseconds, command)
        self.stdin_lock = threading.Lock()

    def boot(self):
        cfg = self.cfg
        make_all_firmware(self.run / "fw")
        qemu_args = []
        for row in self.rows:
            if not row.host_device():
                continue
            dev = HostDevice(cfg["devsim"], self.run, row.id, row.opts)
            self.devices[row.id] = dev
            qemu_args += ["-chardev", f"serial,id=c-{row.id},path={dev.port}"]
            isa = {"isa:0x2F8": 1, "isa:0x3E8": 2, "isa:0x2E8": 3}
            if row.port in isa:
                qemu_args += ["-device", f"isa-serial,chardev=c-{row.id},index={isa[row.port]}"]
            elif row.port.startswith("pci:0000:00:"):
                addr = row.port[len("pci:0000:00:"):]
                qemu_args += ["-device", f"pci-serial,chardev=c-{row.id},addr={addr}"]
            elif row.port.startswith("usb:"):
                qemu_args += [
                    "-device",
                    f"usb-serial,bus=xhci.0,chardev=c-{row.id},serial={row.port[4:]},id={row.id}"
                ]
            # plug:SERIAL: plugged in later through the monitor, while the row runs.
        initrd = self.make_initramfs()
        self.qemu = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg", "-m", "512M", "-smp", "1", "-nic", "none",
             "-display", "none", "-no-reboot", "-serial", "mon:stdio", "-bios",
             "/usr/share/qemu/qboot.rom", "-kernel", f"{cfg['guest_kernel']}/vmlinux", "-initrd",
             str(initrd), "-append", "console=ttyS0 8250.nr_uarts=12 quiet loglevel=1 panic=-1",
             "-device", "qemu-xhci,id=xhci,p2=8,p3=1", *qemu_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(self.run / "qemu.err", "wb"))
        self.console = StampedLines(self.qemu.stdout, self.run / "console.log")

    def make_initramfs(self):
        """The guest's root: busybox, the programs with the libraries they load, the kernel's
        modules, the guest's scripts (tests/guest), the firmware and the rows."""
        cfg = self.cfg
        root = self.run / "root"
        shutil.rmtree(root, ignore_errors=True)
        for d in ("bin", "dev", "proc", "sys", "tmp", "lane/fw"):
            (root / d).mkdir(parents=True)
        shutil.copytree(Path(cfg["guest_kernel"]) / "root/lib", root / "lib", symlinks=True)
        shutil.copy(cfg["busybox"], root / "bin/busybox")
        guest = Path(cfg["guest_files"])
        shutil.copy(guest / "init", root / "init")
        (root / "init").chmod(0o755)
        shutil.copy(guest / "rows.sh", root / "lane/rows.sh")
        for prog in (cfg["flash"], cfg["devsim"], cfg["serial_info"]):
            subprocess.run(["strip", "-o", str(root / "lane" / Path(prog).name), prog], check=True)
            ldd = subprocess.run(["ldd", prog], capture_output=True, text=True).stdout
            for lib in re.findall(r"(/\S+)", ldd):
                dest = root / lib.lstrip("/")
                dest.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(lib, dest)
        for hexfile in (self.run / "fw").glob("*.hex"):
            shutil.copy(hexfile, root / "lane/fw" / hexfile.name)
        (root / "lane/gadget-serial").write_text(GADGET_SERIAL + "\n")
        guest_rows = [row for row in self.rows if row.port != "pty"]
        (root / "lane/rows").write_text("".join(row.guest_line() + "\n" for row in guest_rows))
        # Each row also in a file of its own, found at once when the host names it.
        (root / "lane/rows.d").mkdir()
        for row in guest_rows:
            (root / "lane/rows.d" / row.id).write_text(row.guest_line() + "\n")
        initrd = self.run / "initrd.cpio"
        names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
        with open(initrd, "wb") as out:
            subprocess.run([cfg["busybox"], "cpio", "-o", "-H", "newc"], cwd=root, input=names,
                           stdout=out, stderr=subprocess.DEVNULL, check=True)
        return initrd

    def send(self, data):
        with self.stdin_lock:
            try:
                self.qemu.stdin.write(data)
                self.qemu.stdin.flush()
                return True
            except (BrokenPipeError, OSError):
                return False

    def monitor(self, command):
        """One command to QEMU's monitor, which shares the guest's console on QEMU's stdio: Ctrl-A c
        switches between the two. Its answer shows in the console's lines."""
        t = now_us()
        self.send(b"\x01c" + command.encode() + b"\n\x01c")
        self.monitor_sent.append((t, command))
        with open(self.run / "monitor.log", "a") as log:
            log.write(f"{t}\t{command}\n")

    def wait_console(self, start, done, seconds):
        """Waits until DONE(line) holds for a console line from index START on; the index of that
        line, or None when QEMU ended or the time ran out."""
        deadline = time.monotonic() + seconds
        k = start
        with self.console.cond:
            while True:
                while k < len(self.console.lines):
                    if done(self.console.lines[k][1]):
                        return k
                    k += 1
                left = deadline - time.monotonic()
                if self.console.closed or left <= 0:
                    return None
                self.console.cond.wait(min(left, 0.05))

    def ready(self):
        k = self.wait_console(
            0, lambda s: s in ("LANE lane waiting",) or s.startswith("LANE lane fatal"),
            BOOT_SECONDS)
        lines = [text for _, text in self.console.lines if text.startswith("LANE lane ")]
        if k is None or self.console.lines[k][1] != "LANE lane waiting":
            return {"ok": False, "error": "the guest did not come up", "lane": lines}
        return {"ok": True, "lane": lines}

    def run_row(self, row_id):
        row = next((r for r in self.rows if r.id == row_id), None)
        if row is None or row.port == "pty":
            return {"ok": False, "error": f"no guest row {row_id}"}
        with self.console.cond:
            start = len(self.console.lines)
        monitor_start = len(self.monitor_sent)
        if not self.send(f"{row.id}\n".encode()):
            return {"ok": False, "error": "QEMU is gone"}
        # What the row asks of the host on the way: an FTDI adapter unplugged when its device has
        # gone quiet, the station's adapters plugged in and out when the station says so.
        deadline = time.monotonic() + row.limit + 60
        k = start
        end = None
        unplugged = False
        dev = self.devices.get(row.id)
        plug = None
        plug_again = None  # (when, command): a plug QEMU refused, its adapter not yet gone
        while end is None:
            with self.console.cond:
                lines = self.console.lines[k:]
                k += len(lines)
                closed = self.console.closed
            for _, text in lines:
                if text in (f"LANE {row.id} end", f"LANE {row.id} unknown"):
                    end = text
                # lumara-flash has ended: the device's part is over, and it ends while the guest
                # says the rest.
                if dev and text.startswith(f"LANE {row.id} rc ") and dev.proc.poll() is None:
                    dev.proc.terminate()
                m = re.fullmatch(rf"LANE {re.escape(row.id)} (plug|unplug) ([12])", text)
                if m and m.group(1) == "plug":
                    plug = (f"device_add usb-serial,bus=xhci.0,chardev=c-{row.id},"
                            f"serial={row.port[len('plug:'):]},id={row.id}-{m.group(2)}")
                    self.monitor(plug)
                elif m:
                    self.monitor(f"device_del {row.id}-{m.group(2)}")
                # QEMU lets an adapter go a moment after the guest has seen it go: until then
                # its line is in use, and the next plug is tried again.
                if plug and text.startswith("Error: ") and f"'c-{row.id}' is in use" in text:
                    plug_again = (time.monotonic() + 0.1, plug)
            if plug_again and time.monotonic() >= plug_again[0]:
                self.monitor(plug_again[1])
                plug_again = None
            if (row.check == "unplug" and row.path == "ftdi" and not unplugged and dev and
                    dev.said("no answer")):
                self.monitor(f"device_del {row.id}")
                unplugged = True
            if end is None:
                if closed or time.monotonic() > deadline:
                    break
                with self.console.cond:
                    if len(self.console.lines) == k:
                        self.console.cond.wait(0.05)
        if row.check == "station" and end:
            # The second adapter out again, once the row's lines are all in.
            self.monitor(f"device_del {row.id}-2")
            time.sleep(0.3)
        # The row's device has served its row: stopped, its last figures written.
        if dev:
            dev.stop()
        with self.console.cond:
            lines = list(self.console.lines[start:])
        result = {
            "ok": end == f"LANE {row.id} end",
            "console": lines,
            "monitor": self.monitor_sent[monitor_start:],
        }
        if end is None:
            result["error"] = ("QEMU ended" if self.qemu.poll() is not None else
                               f"no 'LANE {row.id} end' within {row.limit + 60} s")
        elif end.endswith(" unknown"):
            result["error"] = "the guest does not know the row"
        return result

    def quit(self):
        gone = self.qemu.poll() is not None
        with self.console.cond:
            start = len(self.console.lines)
        self.send(b"quit\n")
        finished = self.wait_console(start, lambda s: s.startswith("LANE lane finished"), 10)
        # Gives the guest 5 s to power off. A frozen QEMU (as its FTDI model freezes when the
        # host's pty is full) does not act on SIGTERM: SIGKILL after 2 s more.
        how = "ended before it was asked" if gone else "powered off"
        try:
            self.qemu.wait(5)
        except subprocess.TimeoutExpired:
            how = "ended by SIGTERM"
            self.qemu.terminate()
            try:
                self.qemu.wait(2)
            except subprocess.TimeoutExpired:
                how = "ended by SIGKILL"
                self.qemu.kill()
                self.qemu.wait()
        stop_devices(self.devices.values())
        self.console.join()
        lane = [text for _, text in self.console.lines if text.startswith("LANE lane ")]
        ok = finished is not None and how == "powered off"
        return {"ok": ok, "how": how, "lane": lane,
                "error": "" if ok else f"the guest did not power off when asked ({how})"}

    def serve(self):
        sock_path = self.run / "keeper.sock"
        sock_path.unlink(missing_ok=True)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(str(sock_path))
        server.listen(4)
        try:
            self.boot()
        except Exception as e:  # the boot's failure goes to whoever asks
            boot_error = str(e)
        else:
            boot_error = ""
        while True:
            conn, _ = server.accept()
            with conn:
                request = json.loads(conn.makefile("r", encoding="utf-8").readline() or "{}")
                op = request.get("op")
                if boot_error:
                    answer = {"ok": False, "error": f"the guest was not started: {boot_error}"}
                elif op == "ready":
                    answer = self.ready()
                elif op == "row":
                    answer = self.run_row(request.get("id", ""))
                elif op == "quit":
                    answer = self.quit()
                else:
                    answer = {"ok": False, "error": f"unknown request {op}"}
                conn.sendall((json.dumps(answer, ensure_ascii=False) + "\n").encode())
            if op == "quit" or boot_error:
                if boot_error:
                    stop_devices(self.devices.values())
                break
        sock_path.unlink(missing_ok=True)


def ask_keeper(run, request, seconds):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(seconds)
    sock.connect(str(Path(run) / "keeper.sock"))
    with sock:
        sock.sendall((json.dumps(request) + "\n").encode())
        return json.loads(sock.makefile("r", encoding="utf-8").readline())


# --- The fixture: boot and end --------------------------------------------------------------------


def guest_system(cfg):
    """The guest's kernel and busybox (scripts/guest-kernel fetches them once): as
    scripts/test-drivers found them ready (LUMARA_GUEST_KERNEL, LUMARA_GUEST_BUSYBOX), or asked
    of scripts/guest-kernel."""
    kernel = os.environ.get("LUMARA_GUEST_KERNEL", "")
    busybox = os.environ.get("LUMARA_GUEST_BUSYBOX", "")
    if kernel and busybox and (Path(kernel) / "vmlinux").is_file() and Path(busybox).is_file():
        return kernel, busybox
    out = subprocess.run(
        ["bash", "-c", '. scripts/guest-kernel && guest_system >&2 && '
         'printf "%s\\n%s\\n" "$guest_kernel" "$busybox"'],
        cwd=cfg["source"], capture_output=True, text=True)
    sys.stderr.write(out.stderr)
    if out.returncode != 0:
        raise SystemExit("the guest's system is not there (scripts/test-drivers --deps-only)")
    kernel, busybox = out.stdout.split("\n")[:2]
    return kernel, busybox


def keeper_pid(run):
    try:
        return int((Path(run) / "keeper.pid").read_text())
    except (FileNotFoundError, ValueError):
        return None


def running(pid, run):
    """Whether process PID runs and is the keeper of RUN (a process that has ended, not yet
    reaped, does not run)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except (FileNotFoundError, IndexError):
        return False
    return state != "Z" and str(Path(run) / "keeper.json").encode() in cmdline


def end_old_keeper(run):
    """A keeper left by an earlier run of the lane (its cleanup not run) is asked to end, and
    ended."""
    pid = keeper_pid(run)
    if pid is None:
        return
    if not running(pid, run):
        return
    try:
        ask_keeper(run, {"op": "quit"}, 20)
    except OSError:
        pass
    if running(pid, run):
        os.kill(pid, signal.SIGKILL)


def boot(cfg):
    if shutil.which("qemu-system-x86_64") is None:
        print("qemu-system-x86_64 is missing (scripts/test-drivers --deps-only installs it)")
        return 1
    kernel, busybox = guest_system(cfg)
    run = Path(cfg["run"])
    end_old_keeper(run)
    shutil.rmtree(run, ignore_errors=True)
    run.mkdir(parents=True)
    keeper_cfg = dict(cfg, guest_kernel=kernel, busybox=busybox)
    (run / "keeper.json").write_text(json.dumps(keeper_cfg))
    started = time.monotonic()
    keeper = subprocess.Popen(
        [sys.executable, __file__, str(run / "keeper.json"), "keeper"],
        stdin=subprocess.DEVNULL, stdout=open(run / "keeper.log", "wb"), stderr=subprocess.STDOUT,
        start_new_session=True, close_fds=True)
    (run / "keeper.pid").write_text(str(keeper.pid))
    while not (run / "keeper.sock").exists():
        if keeper.poll() is not None or time.monotonic() - started > 30:
            print(f"the guest's keeper did not start: {(run / 'keeper.log').read_text()}")
            return 1
        time.sleep(0.05)
    answer = ask_keeper(run, {"op": "ready"}, BOOT_SECONDS + 30)
    for line in answer.get("lane", []):
        print(line)
    if not answer["ok"]:
        print(f"FAIL: {answer['error']} (see {run}/console.log, {run}/qemu.err)")
        return 1
    print(f"the guest answers, {time.monotonic() - started:.1f} s after the keeper's start")
    return 0


def end(cfg):
    run = Path(cfg["run"])
    pid = keeper_pid(run)
    try:
        answer = ask_keeper(run, {"op": "quit"}, 30)
    except OSError as e:
        answer = {"ok": False, "error": f"no guest to end ({e})", "lane": []}
    if pid is not None:
        for _ in range(100):
            if not running(pid, run):
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
    for line in answer.get("lane", []):
        print(line)
    print_figures(run)
    if not answer["ok"]:
        print(f"FAIL: {answer['error']}")
        return 1
    return 0


def print_figures(run):
    """The figures the rows measured, per path (ms; error line after the device's last block or
    stall, closing line after the error line)."""
    figures = {}
    # Those of this run of the lane: written since shortly before the guest's boot.
    since = (Path(run) / "keeper.json").stat().st_mtime - 60 if (
        Path(run) / "keeper.json").exists() else 0
    for file in sorted(Path(run).parent.glob("figures/*.json")):
        if file.stat().st_mtime >= since:
            figures.update(json.loads(file.read_text()))
    (Path(run).parent / "figures.txt").unlink(missing_ok=True)
    if not figures:
        return
    f = lambda key: str(figures.get(key, "-"))
    table = ["measured (ms; error line after the device's last block or stall, closing line "
             "after the error line):"]
    for path in ("pty", "isa", "pci", "ftdi", "acm", "acmhs"):
        silent = f(f"{path} silent")
        if f"{path} silent-2" in figures:
            silent += f" ({f(f'{path} silent-2')}, {f(f'{path} silent-3')})"
        closing = figures.get(f"{path} closing-hangup", figures.get(f"{path} closing-unplug", "-"))
        table.append(f"  {path:5} silent {silent:18} after the last accepted block "
              f"{f(f'{path} last-accepted'):>5}  closing {f(f'{path} closing-silent'):>4} | "
              f"stall {f(f'{path} stall'):>5}  closing {f(f'{path} closing-stall'):>4} | "
              f"hang-up/unplug closing {closing:>4}")
    table.append(f"  ftdi  station: plug (device_add) to its first block taken by the device "
                 f"{f('ftdi plug-1')}, {f('ftdi plug-2')} (--settle 300)")
    print("\n".join(table))
    # For the lane's log (scripts/test-drivers shows it after ctest).
    (Path(run).parent / "figures.txt").write_text("\n".join(table) + "\n")


# --- What a row reports ---------------------------------------------------------------------------


class Facts:
    """The lines "<what> <text>" a row reported, each with when it arrived (microseconds), and its
    device's log and figures."""

    def __init__(self, lines, device_log=None, stats=None, received=None):
        self.lines = lines  # (microseconds, "what text")
        self.device_log = device_log  # (microseconds, line) of a host device, or None
        self.stats_file = stats
        self.received_file = received

    def first(self, what):
        """The text of the first WHAT line, or None."""
        for _, line in self.lines:
            if line == what:
                return ""
            if line.startswith(what + " "):
                return line[len(what) + 1:]
        return None

    def all(self, what):
        return [line[len(what) + 1:] for _, line in self.lines if line.startswith(what + " ")]

    def time(self, what, text=""):
        """When the first WHAT line beginning with TEXT arrived, or None."""
        p = what + (" " + text if text else "")
        for t, line in self.lines:
            if line.startswith(p):
                return t
        return None

    def device_time(self, text):
        """When the row's device logged a line holding TEXT: a host device in its own log, the
        gadget's device through the console."""
        if self.device_log is not None:
            return next((t for t, line in self.device_log if text in line), None)
        return next((t for t, line in self.lines if line.startswith("dev ") and text in line),
                    None)

    def device_stat(self, name):
        if self.stats_file is not None:
            text = Path(self.stats_file).read_text() if Path(self.stats_file).exists() else ""
            pairs = text.split()
        else:
            pairs = (self.first("stats") or "").split()
        for pair in pairs:
            key, _, value = pair.partition("=")
            if key == name:
                return value
        return None

    def device_received(self):
        """What the device holds: "SHA256 SIZE"."""
        if self.received_file is not None:
            data = Path(self.received_file).read_bytes() if Path(
                self.received_file).exists() else b""
            return f"{hashlib.sha256(data).hexdigest()} {len(data)}"
        return self.first("received") or "nothing"


def console_facts(row_id, console):
    """The row's lines of the guest's console: "LANE <id> <what> <text>" as "<what> <text>"; the
    other lines are lumara-flash's log ("out") and the gadget's device's ("dev"); the kernel's
    and the monitor's are left out."""
    lines = []
    seen = False
    for t, text in console:
        if text.startswith("LANE "):
            rest = text[5:]
            rid, _, what = rest.partition(" ")
            if rid == row_id and what:
                lines.append((t, what))
                seen = True
            continue
        if not seen or text == "" or text.startswith(("[", "(qemu)", "QEMU ")):
            continue
        kind = "dev " if text.startswith("lumara-devsim: ") else "out "
        lines.append((t, kind + text))
    return lines


def device_holds(facts, fw, blocks):
    """Whether the device holds exactly the first BLOCKS blocks of FW; what is wrong if not."""
    end = fw.ends[blocks]
    want = f"{hashlib.sha256(fw.chain[:end]).hexdigest()} {end}"
    got = facts.device_received()
    if got == want:
        return None
    return (f"the device holds {got.split(' ')[-1]} bytes that are not the first {blocks} blocks "
            f"({end} bytes)")


def expect_log(facts, port, file, size, verdict):
    want = ["Открываем " + port, f"Открыт файл {file} , прочитано {size} байт", verdict,
            "Закрываем " + port]
    got = facts.all("out")
    return None if got == want else "log: " + "|".join(got)


def ms_between(a, b):
    return int((b - a) / 1000)


class Checker:
    def __init__(self, row, fw, facts, file):
        self.row = row
        self.fw = fw
        self.facts = facts
        self.file = file  # the firmware's path as lumara-flash was given it
        self.problems = []
        self.figures = {}
        self.verdicts = []  # (name, problems, note)

    def need(self, problem):
        if problem:
            self.problems.append(problem)

    def check(self, part=None):
        """The row's checks; PART busy or low-latency: only that check of a silent row's run."""
        self.part = part
        row, facts = self.row, self.facts
        port = facts.first("port") or ""
        rc = facts.first("rc")
        self.port = port
        name = row.id if part is None else row.id.removesuffix("-silent") + "-" + part
        if row.check != "list" and not port:
            self.problems.append("the guest found no port for it")
            self.verdicts.append((name, self.problems, ""))
            return
        if row.path in ("acm", "acmhs") and row.kind != "speed" and part is None:
            # The row ran on the gadget at the speed it stands for.
            want = "480" if row.path == "acmhs" else "12"
            got = facts.first("gadget-speed")
            if got != want:
                self.problems.append(f"the gadget ran at {got or '?'} Mb/s, not {want}")
        if part == "busy":
            self.busy(port)
        elif part == "low-latency":
            self.low_latency()
        else:
            getattr(self, "check_" + row.check)(port, rc)
        self.verdicts.insert(0, (name, self.problems, self.port))

    def check_speed(self, port, rc):
        # The gadget came again at the speed asked for (Mb/s, as sysfs says it).
        want = "480" if self.row.opts == "high" else "12"
        got = self.facts.first("speed")
        if got != want:
            self.need(f"the gadget runs at {got or '?'} Mb/s, not {want}")

    def loaded(self, port, rc, sends):
        fw, facts = self.fw, self.facts
        if rc != "0":
            self.need(f"exit status {rc}, not 0")
        self.need(expect_log(facts, port, self.file, self.file_size(), "Файл загружен."))
        self.need(device_holds(facts, fw, fw.blocks()))
        blocks, accepted = facts.device_stat("blocks"), facts.device_stat("accepted")
        if blocks != str(sends * fw.blocks()) or accepted != str(fw.blocks()):
            self.need(f"the device saw {blocks} blocks, accepted {accepted}; want "
                      f"{sends * fw.blocks()} and {fw.blocks()}")

    def check_load(self, port, rc):
        self.loaded(port, rc, 1)

    def check_resends(self, port, rc):
        self.loaded(port, rc, 3)

    def check_stale(self, port, rc):
        self.loaded(port, rc, 2)

    def file_size(self):
        return self.fw.hex.stat().st_size

    def ended(self, port, rc):
        """A silent device, a hang-up, an unplug or a device that stops reading: the run's error,
        its times against the device's lines, the closing line."""
        row, fw, facts = self.row, self.fw, self.facts
        check, path = row.check, row.path
        verdict = "Ошибка: нет ответа от устройства"
        blocks = {"silent": 2, "hangup": 1, "unplug": 1, "stall": 0}[check]
        if check == "unplug":
            verdict = f"Ошибка: Порт {port}: устройство отключено"
        if rc != "1":
            self.need(f"exit status {rc}, not 1")
        self.need(expect_log(facts, port, self.file, self.file_size(), verdict))
        self.need(device_holds(facts, fw, blocks))
        t_error = facts.time("out", "Ошибка: ")
        t_close = facts.time("out", "Закрываем ")
        what = ""
        frm = low_from = None
        lo = hi = 0
        if check == "silent":
            frm = low_from = facts.device_time("block 3: ")
            what = "silent" + row.id[len(path) + len("-silent"):]
            lo = SILENT_MIN_MS - STAMP_SLACK_MS
            hi = SILENT_MAX_MS + (UNSEEN_1K_MS if path in ("ftdi", "acm", "acmhs") else 0)
        elif check == "stall":
            frm = facts.device_time("stopped reading")
            low_from = facts.time("out", "Открыт файл")
            what = "stall"
            lo = STALL_MIN_MS - STAMP_SLACK_MS  # the file line is stamped by the host too
            hi = STALL_LIMIT_MS[path] + STALL_FILL_MS
            took = str(int(row.opts.split("--stall-at-byte ")[1].split()[0]) - 1)
            if facts.device_stat("bytes") != took:
                self.need(f"the device took {facts.device_stat('bytes')} bytes, not {took}")
        elif check == "unplug":
            if path == "ftdi":
                frm = next((t for t, c in self.monitor if c == f"device_del {row.id}"), None)
            else:
                frm = facts.time("unplugged")
            low_from = frm
            what = "unplug"
            lo = 0 - STAMP_SLACK_MS  # the unplug line and the error line: two stampers
            hi = UNPLUG_MAX_MS
        if what:
            if frm is None or low_from is None or t_error is None:
                self.need(f"no {what} time: device line {frm or 'missing'}, error line "
                          f"{t_error or 'missing'}")
            else:
                ms = ms_between(frm, t_error)
                self.figures[f"{path} {what}"] = ms
                hi += STAMP_SLACK_MS  # the device's line and the error line: two stampers
                if ms > hi:
                    self.need(f"error line {ms} ms after the device's {what} line, more than "
                              f"{hi} ms")
                ms = ms_between(low_from, t_error)
                if ms < lo:
                    since = "file line" if check == "stall" else f"device's {what} line"
                    self.need(f"error line {ms} ms after the {since}, less than {lo} ms")
        if check == "silent":
            accepted = facts.device_time("block 2: ")
            if accepted is not None and t_error is not None and what == "silent":
                self.figures[f"{path} last-accepted"] = ms_between(accepted, t_error)
        if t_error is not None and t_close is not None:
            closing = ms_between(t_error, t_close)
            self.figures[f"{path} closing-{what or check}"] = closing
            if closing > CLOSE_MAX_MS:
                self.need(f"closing line {closing} ms after the error line, more than "
                          f"{CLOSE_MAX_MS} ms")
        elif t_error is not None:
            self.need("no closing line")

    check_silent = check_hangup = check_unplug = check_stall = ended

    def busy(self, port):
        """The silent row's run held the port while a second run tried it."""
        facts = self.facts
        problems = self.problems
        holder = facts.first("holder")
        if facts.first("busy-rc") != "3":
            problems.append(f"exit status {facts.first('busy-rc')}, not 3")
        if facts.all("busy-out"):
            problems.append("stdout: " + "|".join(facts.all("busy-out")))
        busy_err = "\n".join(facts.all("busy-err"))
        if busy_err != f"Порт {port} занят другой программой: lumara-flash (pid {holder})":
            problems.append(f"stderr: {busy_err} (holder {holder})")
        self.port = f"names lumara-flash (pid {holder})"

    def low_latency(self):
        """The silent row's port's serial settings, read before, during and after its run."""
        facts, path = self.facts, self.row.path
        problems = self.problems
        seen = ""
        for when in ("before", "during", "after"):
            info = facts.first(f"info-{when}") or "nothing"
            latency = facts.first(f"latency-{when}")
            m = re.search(r"low_latency=[01]", info)
            seen += (f"{when}: {m.group(0) if m else ''}"
                     f"{' latency_timer=' + latency if latency else ''} ")
            want = 1 if when == "during" and path != "acm" else 0  # cdc_acm keeps no such flag
            if f"low_latency={want} " not in info:
                problems.append(f"{when}: {info}")
        # An FTDI adapter's latency timer: 1 ms in low-latency mode, the chip's own value again
        # after.
        if path == "ftdi":
            if facts.first("latency-during") != "1":
                problems.append(f"latency timer {facts.first('latency-during')} during the run")
            if facts.first("latency-after") != facts.first("latency-before"):
                problems.append(f"latency timer {facts.first('latency-after')} after the run, "
                                f"{facts.first('latency-before')} before")
        self.port = seen.strip()

    def check_station(self, port, rc):
        """Each of the two plugs flashed once, its result line, the session's summary, and a
        report record each, carrying the adapter's ids and serial number from the guest's
        sysfs."""
        facts, fw, row = self.facts, self.fw, self.row
        if rc != "0":
            self.need(f"exit status {rc}, not 0")
        out = facts.all("out")
        for k in (1, 2):
            if not any(line.startswith(f"{port}: устройство {k} — Файл загружен. (") for line in out):
                self.need(f"no result line for plug {k}")
        if not out or out[-1] != "всего: загружено 2, с ошибкой 0":
            self.need(f"summary: {out[-1] if out else ''}")
        want = f"{hashlib.sha256(fw.chain + fw.chain).hexdigest()} {2 * len(fw.chain)}"
        got = facts.device_received()
        if got != want:
            self.need(f"the device holds {got.split(' ')[-1]} bytes, not the image twice")
        if facts.device_stat("blocks") != str(2 * fw.blocks()):
            self.need(f"the device saw {facts.device_stat('blocks')} blocks, not "
                      f"{2 * fw.blocks()}")
        sha = hashlib.sha256(fw.hex.read_bytes()).hexdigest()
        records = facts.all("record")
        for n, text in enumerate(records, 1):
            try:
                r = json.loads(text)
            except ValueError:
                r = None
            good = isinstance(r, dict) and r.get("result") == "loaded" and r.get(
                "exit") == 0 and r.get("error") is None and r.get(
                    "port") == port and r.get("sha256") == sha and r.get(
                        "blocks") == fw.blocks() and r.get("bytes") == fw.ends[-1] and r.get(
                            "sent") == fw.ends[-1] and r.get("resends") == 0 and r.get(
                                "file") == f"/lane/fw/{fw.name}.hex" and r.get("adapter") == {
                                    "vendor_id": "0403",
                                    "product_id": "6001",
                                    "manufacturer": "QEMU",
                                    "product": "QEMU USB SERIAL",
                                    "serial": "LUMARA-FTDI-S"
                                }
            if not good:
                self.need(f"record {n}: {text}")
        if len(records) != 2:
            self.need(f"{len(records)} records, not 2")
        # From each plug (the monitor command sent) to the device's line for the first block of
        # that plug's run (the device logs a block once it has taken it whole).
        for k in (1, 2):
            # A plug QEMU refused was sent again: the last is the one that came.
            plugged = [t for t, c in self.monitor if c.startswith("device_add ") and
                       c.endswith(f",id={row.id}-{k}")]
            first = facts.device_time(f"block {(k - 1) * fw.blocks() + 1}: ")
            if plugged and first is not None:
                self.figures[f"ftdi plug-{k}"] = ms_between(plugged[-1], first)

    def refused(self, rc):
        if rc != "3":
            self.need(f"exit status {rc}, not 3")
        if self.facts.all("out"):
            self.need("stdout: " + "|".join(self.facts.all("out")))

    def check_missing(self, port, rc):
        self.refused(rc)
        err = "\n".join(self.facts.all("err"))
        if not re.fullmatch(
                re.escape(f"Не удалось открыть порт {port}: No such file or directory. Есть "
                          "порты: ") + r".*/dev/tty.*", err, re.S):
            self.need(f"stderr: {err}")

    def check_phantom(self, port, rc):
        self.refused(rc)
        # The tty opens, but a port without a UART answers every request with EIO.
        err = "\n".join(self.facts.all("err"))
        if not err.startswith((f"Не удалось открыть порт {port}: ",
                               f"Не удалось настроить порт {port}: ", f"Порт {port}: ")):
            self.need(f"stderr: {err}")
        listed = [line.split("\t")[0] for line in self.facts.all("list-out")]
        if not listed:
            self.need("no port list")
        if port in listed:
            self.need(f"the port list offers {port}")

    def check_list(self, port, rc):
        """The port list: every port of the rows with what real sysfs says of it, no phantom."""
        facts = self.facts
        if rc != "0":
            self.need(f"exit status {rc}")
        entries = {}
        for line in facts.all("out"):
            name, _, entry = line.partition("\t")
            entries[name] = entry
        names = []
        for text in facts.all("portof"):
            portdef, _, found = text.partition(" ")
            unplugged = any(r.port == portdef and r.check == "unplug" and r.path == "ftdi"
                            for r in self.rows)
            if not found:
                if not unplugged:
                    self.need(f"{portdef}: no port in the guest")
                continue
            if found in names:
                continue
            names.append(found)
            if portdef.startswith(("isa:", "pci:")):
                want = "serial"
            elif portdef.startswith("usb:LUMARA-FTDI-"):
                want = f"ftdi_sio, QEMU QEMU USB SERIAL (0403:6001), serial {portdef[4:]}"
            else:
                want = f"cdc_acm, LUMARA LUMARA-ACM-Gadget (0525:a4a7), serial {portdef[4:]}"
            if entries.get(found) != want:
                self.need(f"{found}: '{entries.get(found, '')}', not '{want}'")
        if not names:
            self.need("the guest named no port of the rows")
        listed = sorted(entries)
        want_names = sorted(["/dev/ttyS0", *names])
        if listed != want_names:
            self.need(f"lists {' '.join(listed)}, not {' '.join(want_names)}")
        self.port = f"{len(names)} ports of the rows and the console"


def save_figures(run, row_id, figures):
    """The row's figures, for the guest's end to print (kept beside the guest's files, which its
    boot empties: a pty row may run before it)."""
    folder = Path(run).parent / "figures"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{row_id}.json").write_text(json.dumps(figures))


def report(checker):
    """Prints every verdict of the row; whether all passed."""
    ok = True
    for name, problems, note in checker.verdicts:
        if problems:
            ok = False
            print(f"FAIL  {name}: {'; '.join(problems)}")
        else:
            print(f"ok    {name}{f'  ({note})' if note else ''}")
    for key, ms in sorted(checker.figures.items()):
        print(f"measured: {key} {ms} ms")
    return ok


# --- The pty path, on this machine ----------------------------------------------------------------


def pty_row(cfg, row):
    """The row on a host pty: lumara-flash's lines stamped as the guest's would come."""
    run = Path(cfg["run"]).parent / "pty" / row.id  # beside the guest's, which its boot empties
    shutil.rmtree(run, ignore_errors=True)
    run.mkdir(parents=True)
    (run / "fw").mkdir()
    fw = Firmware(run / "fw", row.firmware)
    dev = HostDevice(cfg["devsim"], run, row.id, row.opts)
    lines = [(now_us(), "port " + dev.port)]
    flash = subprocess.Popen([cfg["flash"], "-q", "-p", dev.port, str(fw.hex)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=open(run / f"{row.id}.err", "wb"))
    out = StampedLines(flash.stdout, run / f"{row.id}.out", prefix="out ")
    try:
        rc = flash.wait(row.limit)
    except subprocess.TimeoutExpired:
        flash.kill()
        rc = flash.wait()
    out.join()
    lines += out.lines
    t = now_us()
    for line in (run / f"{row.id}.err").read_text(encoding="utf-8").splitlines():
        lines.append((t, "err " + line))
    lines.append((t, f"rc {128 - rc if rc < 0 else rc}"))
    dev.stop()
    facts = Facts(lines, read_stamped(run / f"{row.id}.log"), run / f"{row.id}.stats",
                  run / f"{row.id}.bin")
    checker = Checker(row, fw, facts, str(fw.hex))
    checker.monitor = []
    checker.check()
    save_figures(cfg["run"], row.id, checker.figures)
    return 0 if report(checker) else 1


def run_in_guest(cfg, row):
    """The keeper's answer to row ROW, kept in run/answers/ID.json; None when there is no guest."""
    run = Path(cfg["run"])
    try:
        answer = ask_keeper(run, {"op": "row", "id": row.id}, row.limit + 90)
    except OSError as e:
        print(f"FAIL  {row.id}: no guest to run it ({e}; its fixture boots it)")
        return None
    (run / "answers").mkdir(exist_ok=True)
    (run / "answers" / f"{row.id}.json").write_text(json.dumps(answer, ensure_ascii=False))
    return answer


def run_silent(cfg, row):
    """The run of a silent row, for its checks: fails only when the guest did not finish it."""
    answer = run_in_guest(cfg, row)
    if answer is None:
        return 1
    if not answer["ok"]:
        print(f"FAIL  {row.id}: {answer.get('error', 'the guest did not finish the row')}")
        return 1
    print(f"ran   {row.id}: {len(answer['console'])} lines")
    return 0


def check_saved(cfg, row, rows, part):
    try:
        answer = json.loads((Path(cfg["run"]) / "answers" / f"{row.id}.json").read_text())
    except FileNotFoundError:
        print(f"FAIL  {row.id}: the row has not run (its fixture runs it)")
        return 1
    return guest_row(cfg, row, rows, answer, part)


def guest_row(cfg, row, rows, answer=None, part=None):
    run = Path(cfg["run"])
    if answer is None:
        answer = run_in_guest(cfg, row)
        if answer is None:
            return 1
    lines = console_facts(row.id, [tuple(x) for x in answer.get("console", [])])
    host = row.host_device()
    facts = Facts(lines, read_stamped(run / f"{row.id}.log") if host else None,
                  run / f"{row.id}.stats" if host else None,
                  run / f"{row.id}.bin" if host else None)
    fw = Firmware(run / "fw", row.firmware or "tiny")
    checker = Checker(row, fw, facts, f"/lane/fw/{fw.name}.hex")
    checker.monitor = [tuple(x) for x in answer.get("monitor", [])]
    checker.rows = rows
    if not answer["ok"]:
        checker.problems.append(answer.get("error", "the guest did not finish the row"))
    checker.check(part)
    if part is None:
        save_figures(run, row.id, checker.figures)
    ok = report(checker)
    if not ok:
        print(f"(the guest's console: {run}/console.log; the row's lines:)")
        for t, line in lines:
            print(f"  {t} {line}")
    return 0 if ok else 1


def main():
    cfg = json.loads(Path(sys.argv[1]).read_text())
    op = sys.argv[2]
    if op == "keeper":
        Keeper(cfg).serve()
        return 0
    if op == "boot":
        return boot(cfg)
    if op == "end":
        return end(cfg)
    if op in ("row", "run", "check"):
        rows = read_rows(cfg["rows"])
        row = next((r for r in rows if r.id == sys.argv[3]), None)
        if row is None:
            print(f"no row {sys.argv[3]} in {cfg['rows']}")
            return 1
        if op == "run":
            return run_silent(cfg, row)
        if op == "check":
            return check_saved(cfg, row, rows, sys.argv[4] if len(sys.argv) > 4 else None)
        return pty_row(cfg, row) if row.port == "pty" else guest_row(cfg, row, rows)
    print(f"unknown command {op}")
    return 2


if __name__ == "__main__":
    sys.exit(main())
