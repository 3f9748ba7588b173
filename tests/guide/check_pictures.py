#!/usr/bin/env python3
"""The operator's guide's pictures of one window against those its tests took, byte for byte.

    check_pictures.py linux|windows TAKEN_DIR   exits 1 when one is missing or differs
    check_pictures.py --names                   the pictures' names, one a line

The guide shows docs/pictures/<system>/NAME.png; the window's guide test leaves its own as
TAKEN_DIR/NAME.png (the Qt window's in build/pictures/qt-96dpi, the Win32 window's in
build-mingw/wine-e2e/window-tests/pictures/ru-96dpi). A picture that differs is taken again
with scripts/pictures, looked at, and committed.
"""
import pathlib
import sys

PICTURES = (
    "port-list",
    "run",
    "run-failed",
    "run-signed",
    "refused-changed",
    "refused-unsigned",
    "refused-untrusted",
    "error-box",
    "port-gone",
)
SOURCE = pathlib.Path(__file__).resolve().parents[2]


def main(argv):
    if argv[1:] == ["--names"]:
        print("\n".join(PICTURES))
        return 0
    if len(argv) != 3 or argv[1] not in ("linux", "windows"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    system, taken = argv[1], pathlib.Path(argv[2])
    guide = SOURCE / "docs" / "pictures" / system
    missing, stale = [], []
    for name in PICTURES:
        ours, theirs = guide / f"{name}.png", taken / f"{name}.png"
        if not theirs.is_file() or not ours.is_file():
            missing.append(f"{name}.png")
        elif ours.read_bytes() != theirs.read_bytes():
            stale.append(f"{name}.png")
    if missing:
        print(f"docs/pictures/{system}: {' '.join(missing)} missing here or not taken by the "
              f"window's tests ({taken})", file=sys.stderr)
    if stale:
        print(f"docs/pictures/{system}: {' '.join(stale)} not what the window's tests show now "
              f"({taken}): take them again with scripts/pictures {system}, look at them, and "
              "commit them", file=sys.stderr)
    if missing or stale:
        return 1
    print(f"the guide's pictures of the {system} window are what its tests show "
          f"({len(PICTURES)}, docs/pictures/{system})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
