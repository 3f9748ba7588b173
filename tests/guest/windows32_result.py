#!/usr/bin/env python3
"""The windows32 lane's verdict, read on the host from what the guest left:
   windows32_result.py RUN_FOLDER OUT_FOLDER
OUT_FOLDER/junit-windows32.xml is ctest's record of the 32-bit build's tests in the guest; the
guest's console (RUN_FOLDER/console.log) says how ctest ended ("LANE test done STATUS"). Once the
guest's upload through its UART (the test windows32.device.uart) passed, RUN_FOLDER/uart.bin,
what the lumara-devsim here accepted, is held against RUN_FOLDER/uart-sent.bin, the image it was
sent. Prints each test with its verdict and "windows32: N passed, M failed, K skipped" (skipped: a
test that asked to be, as a table's case that cannot hold on wine; one that did not run for
another reason has failed); exits 1 when anything failed or is missing.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

run, out = Path(sys.argv[1]), Path(sys.argv[2])
console = (run / "console.log").read_text(errors="replace") if (run / "console.log").exists() else ""
passed, failed, skipped = [], [], []

record = out / "junit-windows32.xml"
if record.exists():
    for case in ElementTree.parse(record).getroot().iter("testcase"):
        status = case.get("status", "")
        name = case.get("name")
        if status == "disabled":
            continue
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed.append(f"{name} (see {out}/wine-e2e and the console)")
        elif status == "notrun" and case.find("skipped") is not None and \
                case.find("skipped").get("message", "").startswith("SKIP_"):
            skipped.append(name)  # it asked to be skipped (a table's case that cannot hold on wine)
        elif case.find("skipped") is not None or status in ("notrun", "skipped"):
            failed.append(f"{name}: not run")
        else:
            passed.append(name)
else:
    failed.append(f"the guest left no ctest record ({record}; see {run}/console.log)")
done = re.findall(r"^LANE test done (\d+)$", console, re.M)
if not done:
    failed.append(f"the guest ended before its tests did (see {run}/console.log)")
elif done[-1] != "0" and record.exists() and not failed:
    failed.append(f"ctest in the guest ended with status {done[-1]} though no test failed")

# What the device here took through the guest's UART, against the image, once the guest's check
# of the run (windows32.device.uart) passed. The guest always has its UART: the check skipped, or
# missing from a whole lane's record (no LUMARA_CTEST_ARGS), has failed.
UART_TEST = "windows32.device.uart"
environment = run / "initramfs" / "lane" / "environment"
asked = dict(line.split("=", 1) for line in
             (environment.read_text().splitlines() if environment.exists() else []) if "=" in line)
whole_lane = not asked.get("LUMARA_CTEST_ARGS")
sent = (run / "uart-sent.bin").read_bytes()
taken = (run / "uart.bin").read_bytes() if (run / "uart.bin").exists() else b""
uart = "32-bit: what lumara-devsim on this machine took through the guest's UART (8250)"
if UART_TEST in passed:
    if taken != sent:
        failed.append(f"{uart}: {len(taken)} bytes of the image's {len(sent)}, "
                      "not as the file holds them")
    else:
        passed.append(f"{uart}: {len(taken)} bytes as the file holds them")
elif UART_TEST in skipped:
    skipped.remove(UART_TEST)
    failed.append(f"{UART_TEST}: skipped, though the guest has its UART")
elif record.exists() and not any(n.startswith(UART_TEST) for n in failed):
    if whole_lane:
        failed.append(f"{UART_TEST}: not in the guest's record")
    else:
        print(f"  (the UART's run was not among the tests asked for: {uart} not compared)")

for name in passed:
    print(f"  ok    {name}")
for name in skipped:
    print(f"  skip  {name}")
for name in failed:
    print(f"  FAIL  {name}")
print(f"windows32: {len(passed)} passed, {len(failed)} failed, {len(skipped)} skipped")
sys.exit(1 if failed else 0)
