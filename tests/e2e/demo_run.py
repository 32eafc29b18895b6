"""The demo's run (scripts/demo): packs a few text files and the target
fixture with ``zerud pack``, starts the package under Wine as a user would
start a downloaded one, and tells where the files went, what ran and what
was left afterwards. Exits 0 when the stub ended well and left nothing
behind.

Settings, which scripts/demo gives: ``ZERUD_DEMO_DIR``, where the inputs
and the package go (made anew), and ``ZERUD_DEMO_STUB``, the build whose
stub is packed (``win32``, the release stub, or ``win64``)."""

import datetime
import os
import shutil
import subprocess
import sys

import winenv
import stubrun

README = (b"ZeRud demo\r\n\r\nThis package was unpacked by the ZeRud stub into a fresh temporary\r\n"
          b"directory; the program in bin\\ was started there and waited for.\r\n")


def say(text=""):
    print(("demo: " + text) if text else "", flush=True)


def clock_time(unix_ms):
    return datetime.datetime.fromtimestamp(int(unix_ms) / 1000).strftime("%H:%M:%S.%f")[:-3]


def write_inputs(input_dir):
    with open(stubrun.TARGET, "rb") as f:
        target = f.read()
    inputs = {
        "readme.txt": README,
        "docs/manual.txt": stubrun.text_file(600, seed=7),
        "docs/licence.txt": b"Free to try.\r\n" * 40,
        "bin/demo.exe": target,
    }
    for name, content in inputs.items():
        path = os.path.join(input_dir, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def pack(demo_dir, stub):
    """Packs the inputs with the packer, as a user would; returns the package."""
    zerud = os.path.join(winenv.build_dir("host"), "zerud")
    input_dir = os.path.join(demo_dir, "input")
    write_inputs(input_dir)
    package = os.path.join(demo_dir, "zerud-demo.exe")
    say("zerud pack -o %s --title 'ZeRud demo' -t bin/demo.exe --stub %s %s"
        % (os.path.relpath(package), os.path.relpath(stub), os.path.relpath(input_dir)))
    subprocess.run([zerud, "pack", "-o", package, "--title", "ZeRud demo", "-t", "bin/demo.exe", "--stub", stub,
                    input_dir], check=True)
    say("zerud list %s" % os.path.relpath(package))
    subprocess.run([zerud, "list", package], check=True)
    return package


def run_package(package, record_path, stub_build):
    say()
    say("running %s under Wine (%s)" % (os.path.basename(package),
                                        "32-bit release stub" if stub_build == "win32" else "x86_64 build of the stub"))
    env = {"ZERUD_FIXTURE_RECORD": record_path, "ZERUD_FIXTURE_LIST": "..", "ZERUD_FIXTURE_SLEEP_MS": "1000"}
    result = winenv.run_windows(package, env=env, cwd=os.path.dirname(package), timeout=900)
    say("the stub exited with code %d" % result.exit_code)
    return result.exit_code


def tell_what_ran(record):
    qib_dir = record["listed_dir"]
    listed, _ = stubrun.listed_files(record)
    say()
    say("the files went to %s" % qib_dir)
    say("(here %s); the program found there:" % winenv.prefix_path(qib_dir))
    for name, (size, crc) in sorted(listed.items()):
        print("  %-18s %7d bytes  crc %08x" % (name, size, crc))
    say()
    say("what ran: %s" % record["module"])
    print("  command line      %s" % record["command_line"])
    print("  working directory %s" % record["current_dir"])
    print("  from %s to %s; the stub waited for it" % (clock_time(record["start_unix_ms"]),
                                                       clock_time(record["end_unix_ms"])))


def tell_what_was_left(left):
    say()
    say("afterwards: %s" % ("the directory is gone" if not left else "left behind: " + ", ".join(sorted(left))))
    say("registered for deletion at the next start of Windows, in order:")
    for path, _ in stubrun.pending_renames():
        print("  " + path)


def main():
    demo_dir = os.environ["ZERUD_DEMO_DIR"]
    stub_build = os.environ["ZERUD_DEMO_STUB"]
    shutil.rmtree(demo_dir, ignore_errors=True)
    os.makedirs(demo_dir)
    package = pack(demo_dir, winenv.stub_path(stub_build))

    record_path = winenv.windows_path(os.path.join(demo_dir, "target.record"))
    stubrun.clear_pending_renames()
    before = stubrun.qib_dirs()
    exit_code = run_package(package, record_path, stub_build)
    if not os.path.exists(winenv.prefix_path(record_path)):
        say("the target did not run")
        return 1
    tell_what_ran(winenv.read_record(record_path))
    left = stubrun.qib_dirs() - before
    tell_what_was_left(left)
    say("the target's record: %s" % winenv.prefix_path(record_path))
    return 0 if exit_code == 0 and not left else 1


if __name__ == "__main__":
    sys.exit(main())
