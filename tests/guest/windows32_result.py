#!/usr/bin/env python3
"""The windows32 lane's verdict, read on the host from what the guest left:
   windows32_result.py RUN_FOLDER OUT_FOLDER
OUT_FOLDER/junit-windows32.xml is ctest's record of the 32-bit build's tests in the guest; the
guest's console (RUN_FOLDER/console.log) says how ctest ended ("LANE test done STATUS") and
whether the upload through its UART ran ("LANE uart sent"); RUN_FOLDER/uart.bin is what the
lumara-devsim here accepted, RUN_FOLDER/uart-sent.bin the image it was sent. Prints each test with
its verdict and "windows32: N passed, M failed"; exits 1 when anything failed or is missing.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

run, out = Path(sys.argv[1]), Path(sys.argv[2])
console = (run / "console.log").read_text(errors="replace") if (run / "console.log").exists() else ""
passed, failed = [], []

record = out / "junit-windows32.xml"
if record.exists():
    for case in ElementTree.parse(record).getroot().iter("testcase"):
        status = case.get("status", "")
        name = case.get("name")
        if status == "disabled":
            continue
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed.append(f"{name} (see {out}/wine-e2e and the console)")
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

# What the device here took through the guest's UART, against the image.
sent = (run / "uart-sent.bin").read_bytes()
taken = (run / "uart.bin").read_bytes() if (run / "uart.bin").exists() else b""
uart = "32-bit: lumara-flash.exe through the guest's UART (8250) to lumara-devsim on this machine"
if not re.search(r"^LANE uart sent", console, re.M):
    said = re.search(r"^LANE uart.*$", console, re.M)
    failed.append(f"{uart}: {said.group(0) if said else 'its row did not run'}")
elif taken != sent:
    failed.append(f"{uart}: {len(taken)} bytes of the image's {len(sent)}, not as the file holds them")
else:
    passed.append(f"{uart}: {len(taken)} bytes as the file holds them")

for name in passed:
    print(f"  ok    {name}")
for name in failed:
    print(f"  FAIL  {name}")
print(f"windows32: {len(passed)} passed, {len(failed)} failed")
sys.exit(1 if failed else 0)
