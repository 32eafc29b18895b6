"""From the package's start to the target's first instruction, under Wine:
the 32-bit release stub against NSIS (Debian's makensis, another installer
system, used here only as a yardstick), on the same files and the same
target.

Inputs (made from this machine's files, in build/bench/end-to-end): 10 MB
in 110 files, 100 MB in 1,815 files, 20,000 files of 1 to 8 KB. Each is
packed three ways: zerud's default (imploded where that is smaller),
`zerud pack --store`, and an NSIS installer with zlib (its default
compressor, no list of details), which unpacks into its plug-ins directory, a fresh temporary
directory it removes at the end, runs the target there and waits for it,
as the stub does. Both show their progress window.

The target is the e2e fixture (32-bit), which writes its start time as the
first thing it does; the time to the target is that start less the time the
package was started. Rounds are interleaved (each round runs every
package once), the list of pending deletions at reboot cleared before each
run; the table gives min and median of the rounds, and the count of pending
entries a ZeRud run leaves (every path it made, registered). The stub waits
500 ms on its start-up timer before it reads the archive; the last column
takes it off.

Then six back-to-back runs of a 1,000-file package, the list not cleared
between them: a run's time must not grow with the entries earlier runs left.

Run inside the Wine environment (scripts/bench --end-to-end does that).

usage: end_to_end.py HOST_BUILD WIN32_BUILD [--rounds N]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import winenv  # noqa: E402  (needs the Wine environment)
import stubrun  # noqa: E402

WORK = ROOT / "build" / "bench" / "end-to-end"
START_TIMER_S = 0.5
MB = 1e6


# ---- inputs ----

def candidate_files() -> list:
    """Regular files of this machine, large and small, text and programs,
    in a fixed order."""
    found = []
    for directory in ("/usr/lib/x86_64-linux-gnu", "/usr/include", "/usr/share/doc", "/usr/bin"):
        for base, dirs, names in os.walk(directory):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(base, name)
                if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) > 0:
                    found.append(path)
    return found


def fill_tree(tree: Path, files: int, total: int, candidates: list, seed: int) -> None:
    """`files` files of `total` bytes in all, each a slice of half to one
    and a half times the mean size of a candidate large enough for it,
    in sub-directories."""
    rng = random.Random(seed)
    mean = total // files
    large = [c for c in candidates if os.path.getsize(c) >= 2 * mean]
    written = 0
    for i in range(files):
        source = large[rng.randrange(len(large))]
        left = files - i
        size = (total - written) if left == 1 else rng.randint(mean // 2, mean * 3 // 2)
        size = max(1, min(size, os.path.getsize(source), total - written - (left - 1)))
        with open(source, "rb") as f:
            f.seek(rng.randrange(os.path.getsize(source) - size + 1))
            data = f.read(size)
        target = tree / ("d%02d" % (i % 37)) / ("f%05d_%s" % (i, os.path.basename(source)))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        written += len(data)


def small_files_tree(tree: Path, files: int, candidates: list, seed: int) -> None:
    """`files` slices of 1 to 8 KB of the candidates."""
    rng = random.Random(seed)
    blobs = [c for c in candidates if os.path.getsize(c) > 64 * 1024][:200]
    for i in range(files):
        source = blobs[rng.randrange(len(blobs))]
        size = rng.randint(1024, 8192)
        with open(source, "rb") as f:
            f.seek(rng.randrange(os.path.getsize(source) - size))
            data = f.read(size)
        target = tree / ("d%03d" % (i % 200)) / ("s%05d.bin" % i)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)


def make_input(name: str, maker, target: Path) -> Path:
    tree = WORK / name / "files"
    if not (WORK / name / "made").exists():
        shutil.rmtree(WORK / name, ignore_errors=True)
        tree.mkdir(parents=True)
        maker(tree)
        (tree / "bin").mkdir(exist_ok=True)
        shutil.copyfile(target, tree / "bin" / "app.exe")
        (WORK / name / "made").write_text("")
    return tree


def tree_figures(tree: Path) -> tuple:
    count = size = 0
    for base, _, names in os.walk(tree):
        for name in names:
            count += 1
            size += os.path.getsize(os.path.join(base, name))
    return count, size


# ---- packages ----

def zerud_package(host: Path, win32: Path, tree: Path, out: Path, store: bool) -> Path:
    command = [str(host / "zerud"), "pack", "-o", str(out), "--stub", str(win32 / "zerud32.exe"),
               "--title", "Bench", "--target", "bin/app.exe", str(tree)]
    if store:
        command.insert(2, "--store")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return out


NSIS_SCRIPT = r"""Unicode true
Name "Bench"
OutFile "{out}"
RequestExecutionLevel user
SetCompressor zlib
AutoCloseWindow true
ShowInstDetails nevershow
Page instfiles
Section
  SetDetailsPrint none
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File /r "{tree}\*.*"
  SetOutPath "$PLUGINSDIR\bin"
  ExecWait '"$PLUGINSDIR\bin\app.exe"'
  SetOutPath "$TEMP"
SectionEnd
"""


def nsis_package(tree: Path, out: Path) -> Path:
    script = out.with_suffix(".nsi")
    script.write_text(NSIS_SCRIPT.format(out=out, tree=tree))
    subprocess.run(["makensis", "-V1", str(script)], check=True, stdout=subprocess.DEVNULL)
    return out


# ---- runs ----

RECORD = "C:\\users\\Public\\zerud-bench.record"


def time_to_target(package: Path, clear: bool = True) -> float:
    """Seconds from the package's start to its target's first instruction."""
    record = winenv.prefix_path(RECORD)
    if os.path.exists(record):
        os.remove(record)
    if clear:
        stubrun.clear_pending_renames()
    started = time.time()
    result = winenv.run_windows(str(package), env={"ZERUD_FIXTURE_RECORD": RECORD}, timeout=1800,
                                cwd=str(package.parent))
    if result.exit_code != 0 or not os.path.exists(record):
        raise RuntimeError("%s: exit code %d, no record of the target" % (package, result.exit_code))
    return int(winenv.read_record(record)["start_unix_ms"]) / 1000.0 - started


def print_table(title: str, header: tuple, rows: list) -> None:
    print("\n| " + " | ".join((title,) + header) + " |")
    print("|" + "---|" * (len(header) + 1))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    sys.stdout.flush()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host_build", type=Path)
    parser.add_argument("win32_build", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=("inputs", "back-to-back"), default=None)
    args = parser.parse_args()
    target = args.win32_build / "tests" / "e2e" / "fixture_target.exe"
    candidates = candidate_files()
    inputs = [
        ("10 MB, 110 files", "10mb", lambda t: fill_tree(t, 109, 10_000_000, candidates, 1)),
        ("100 MB, 1,815 files", "100mb", lambda t: fill_tree(t, 1814, 100_000_000, candidates, 2)),
        ("20,000 files of 1-8 KB", "20k", lambda t: small_files_tree(t, 19_999, candidates, 3)),
    ]
    print("# end to end under Wine, %s, %d cores, load %.1f" % (time.strftime("%Y-%m-%d"), os.cpu_count(),
                                                                 os.getloadavg()[0]))
    if args.only != "back-to-back":
        rows = []
        for label, name, maker in inputs:
            tree = make_input(name, maker, target)
            files, size = tree_figures(tree)
            packages = {
                "zerud default": zerud_package(args.host_build, args.win32_build, tree, WORK / name / "zerud.exe", False),
                "zerud store": zerud_package(args.host_build, args.win32_build, tree, WORK / name / "store.exe", True),
                "NSIS zlib": nsis_package(tree, WORK / name / "nsis.exe"),
            }
            times = {kind: [] for kind in packages}
            pending = 0
            for _ in range(args.rounds):
                for kind, package in packages.items():
                    times[kind].append(time_to_target(package))
                    print("  %s, %s: %.2f s" % (label, kind, times[kind][-1]), file=sys.stderr, flush=True)
                    if kind == "zerud default":
                        pending = len(stubrun.pending_renames())
            nsis = statistics.median(times["NSIS zlib"])
            for kind, measured in times.items():
                median = statistics.median(measured)
                rows.append(("%s (%d files, %.1f MB)" % (label, files, size / MB), kind,
                             "%.1f MB" % (packages[kind].stat().st_size / MB),
                             "%.2f / %.2f" % (min(measured), median),
                             "%.2f" % (median / nsis),
                             "%.2f" % ((median - START_TIMER_S) / nsis) if kind != "NSIS zlib" else "",
                             str(pending) if kind == "zerud default" else ""))
        print_table("input", ("package", "size", "s to target, min / median", "x NSIS", "x NSIS without the 500 ms timer",
                              "pending entries after a run"), rows)
    if args.only != "inputs":
        tree = make_input("1000", lambda t: small_files_tree(t, 999, candidates, 4), target)
        package = zerud_package(args.host_build, args.win32_build, tree, WORK / "1000" / "zerud.exe", False)
        nsis = nsis_package(tree, WORK / "1000" / "nsis.exe")
        stubrun.clear_pending_renames()
        runs = [time_to_target(package, clear=False) for _ in range(6)]
        pending = len(stubrun.pending_renames())
        nsis_runs = [time_to_target(nsis, clear=False) for _ in range(6)]
        print_table("six back-to-back runs, 1,000 files", ("s to target, run 1 to 6", "last / first",
                                                             "pending entries after them"),
                    [("zerud default", " ".join("%.2f" % t for t in runs), "%.2f" % (runs[-1] / runs[0]), str(pending)),
                     ("NSIS zlib", " ".join("%.2f" % t for t in nsis_runs), "%.2f" % (nsis_runs[-1] / nsis_runs[0]),
                      "")])


if __name__ == "__main__":
    main()
