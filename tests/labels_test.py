#!/usr/bin/env python3
"""Every ctest test of a build folder carries one kind label and one lane label.

    labels_test.py CTEST BUILD_DIR KINDS LANES     KINDS, LANES: the names, ';'-separated

The tests are those ctest itself lists there (`ctest --show-only=json-v1`, GoogleTest's cases
as discovered once their programs were built); the names are cmake/TestLabels.cmake's. A test
without a kind or a lane, or with two of either, is named; the test fails on any.
"""
import json
import subprocess
import sys


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    ctest, build = argv[1], argv[2]
    kinds, lanes = set(argv[3].split(";")), set(argv[4].split(";"))
    listed = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                            capture_output=True, text=True, check=True)
    tests = json.loads(listed.stdout)["tests"]
    wrong = []
    for test in tests:
        labels = set()
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels.update(prop["value"])
        kind, lane = labels & kinds, labels & lanes
        if len(kind) != 1 or len(lane) != 1 or labels - kinds - lanes:
            wrong.append(f"{test['name']}: labels {' '.join(sorted(labels)) or '(none)'}")
    if not tests:
        print(f"labels: no tests in {build}", file=sys.stderr)
        return 1
    if wrong:
        print(f"labels: {len(wrong)} of {len(tests)} tests without one kind ({' '.join(sorted(kinds))}) "
              f"and one lane ({' '.join(sorted(lanes))}):", file=sys.stderr)
        print("\n".join(wrong[:50]), file=sys.stderr)
        return 1
    print(f"labels: each of the {len(tests)} tests of {build} has one kind and one lane")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
