#!/usr/bin/env python3
"""The Debian package of a build folder, made and judged.

    deb.py build BUILD_DIR CPACK     packs BUILD_DIR/packages/*.deb with cpack -G DEB (the folder
                                     made anew): exactly one package must come out
    deb.py lintian BUILD_DIR         lintian's verdict on it: an error fails the package, and so
                                     does a program built without the hardening of Debian's
                                     builds (bindnow, fortify, stack protector, relro, PIE: lintian
                                     names any of them missing); its other warnings and notes are
                                     shown
"""
import pathlib
import re
import shutil
import subprocess
import sys


def package(build):
    debs = sorted((build / "packages").glob("*.deb"))
    if len(debs) != 1:
        raise SystemExit(f"deb: {len(debs)} packages in {build / 'packages'}, not one: "
                         f"{' '.join(d.name for d in debs)}")
    return debs[0]


def make(build, cpack):
    shutil.rmtree(build / "packages", ignore_errors=True)
    done = subprocess.run([cpack, "-G", "DEB"], cwd=build, capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout + done.stderr, file=sys.stderr)
        print(f"deb: cpack -G DEB ended with status {done.returncode}", file=sys.stderr)
        return 1
    deb = package(build)
    size = subprocess.run(["dpkg-deb", "-f", str(deb), "Installed-Size"], capture_output=True,
                          text=True, check=True).stdout.strip()
    print(f"{deb}: installed size {size} KiB")
    return 0


def lintian(build):
    deb = package(build)
    done = subprocess.run(["lintian", "--display-info", str(deb)], capture_output=True,
                          text=True)
    report = [line for line in (done.stdout + done.stderr).splitlines()
              if line and not line.startswith("running with root")]
    if report:
        print("\n".join(report))
    errors = [line for line in report if line.startswith("E: ")]
    unhardened = [line for line in report if re.match(r"^[EWI]: \S* hardening-", line)]
    if errors:
        print(f"deb: lintian found errors in {deb.name}", file=sys.stderr)
    if unhardened:
        print(f"deb: lintian: programs in {deb.name} lack hardening (configured with "
              "LUMARA_HARDENING off?)", file=sys.stderr)
    if errors or unhardened:
        return 1
    # lintian's own failure (it could not read the package) is no verdict.
    if done.returncode not in (0, 1):
        print(f"deb: lintian ended with status {done.returncode}", file=sys.stderr)
        return 1
    print(f"deb: lintian shows no error in {deb.name}")
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "build":
        return make(pathlib.Path(argv[2]), argv[3])
    if len(argv) == 3 and argv[1] == "lintian":
        return lintian(pathlib.Path(argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
