#!/usr/bin/env python3
"""One fuzz target's ctest test: its saved regressions replayed, or a pass of fuzzing.

    run_fuzzer.py replay TARGET_PROGRAM LOG INPUT_DIR
    run_fuzzer.py pass TARGET_PROGRAM LOG CORPUS_DIR SEEDS_DIR ARTIFACTS_PREFIX

A pass lasts LUMARA_FUZZ_SECONDS (default 60) and takes LUMARA_FUZZ_FLAGS (libFuzzer's flags,
blank-separated) beside its own. libFuzzer's whole output goes to LOG; the lines that matter are
printed from it, and libFuzzer's own exit status decides: any other than 0 is a finding, whose
input is saved under ARTIFACTS_PREFIX (copy it into fuzz/regressions/<target>/ once fixed).
"""
import os
import pathlib
import re
import shlex
import subprocess
import sys

SHOWN = re.compile(r"^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|.*ERROR|"
                   r"Executed )")


def run(program, log, args):
    log.parent.mkdir(parents=True, exist_ok=True)
    with open(log, "wb") as out:
        status = subprocess.run([program, *args], stdout=out, stderr=subprocess.STDOUT).returncode
    text = log.read_text(errors="replace").splitlines()
    for line in text:
        if SHOWN.match(line):
            print(line)
    name = pathlib.Path(program).name
    if status != 0:
        print(f"== {name}: FINDING (libFuzzer exit {status}), the whole output: {log}",
              file=sys.stderr)
        print("\n".join(text[-30:]), file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "replay":
        program, log, inputs = argv[2], pathlib.Path(argv[3]), pathlib.Path(argv[4])
        files = sorted(str(f) for f in inputs.iterdir() if f.is_file())
        if not files:
            print(f"run_fuzzer: no inputs in {inputs}", file=sys.stderr)
            return 1
        print(f"== replaying {len(files)} regression inputs of {inputs}")
        return run(program, log, files)
    if len(argv) == 7 and argv[1] == "pass":
        program, log, corpus, seeds, prefix = argv[2], pathlib.Path(argv[3]), argv[4], argv[5], \
            argv[6]
        seconds = int(os.environ.get("LUMARA_FUZZ_SECONDS", "60"))
        flags = shlex.split(os.environ.get("LUMARA_FUZZ_FLAGS", ""))
        pathlib.Path(corpus).mkdir(parents=True, exist_ok=True)
        pathlib.Path(prefix).parent.mkdir(parents=True, exist_ok=True)
        print(f"== fuzzing for {seconds} s")
        return run(program, log, [f"-max_total_time={seconds}", "-print_final_stats=1",
                                  f"-artifact_prefix={prefix}", *flags, corpus, seeds])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
