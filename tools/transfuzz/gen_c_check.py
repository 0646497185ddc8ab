#!/usr/bin/env python3
"""gen_c_check.py: checks gen_c.py programs on the build machine alone,
before they go through the translator.

    gen_c_check.py --build DIR [--from N] [--to M] [-j 3] [--keep DIR] [--sections K]

For each seed N..M-1 the program is built for x86-64 under the address and
undefined-behaviour sanitizers (any report fails it: a program that is not
well defined is the generator's fault) and, without sanitizers, by gcc -O2
and clang -O2; then for the i486 as the harness builds guests (gcc
-O0/-O1/-O2/-O3/-Os, -O2 -mregparm=3, -O2 -mrtd, -O3 -fomit-frame-pointer,
clang -O2/-Oz), linked with genc/guest_start.c into an LE executable and run
on the reference CPU (DIR/host/bin/run_guest), with the harness's
guest/fuzz_libgcc.c for the 64-bit helpers.  Every build's words must be
the x86-64 words, except those of sections computing with floating values
(x87 extended precision against SSE), which are compared among nothing.
guest/fuzz_libgcc.c is built in the convention in which each build calls
the helpers, as the harness builds it.  Prints one line per seed and a summary; a failing program and its outputs
are kept in --keep (default /tmp/gen_c_check).

Needs gcc with 32-bit support (gcc-multilib), clang, binutils, and the
build's host tools (lewriter, run_guest)."""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfuzz  # noqa: E402  (the helpers' convention)

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_FLAGS = ["-m32", "-ffreestanding", "-fno-pic", "-fno-pie", "-fno-stack-protector", "-mno-sse", "-mno-mmx",
               "-march=i486", "-fno-asynchronous-unwind-tables", "-w"]
BUILDS = {
    "gO0": ("gcc", ["-O0"]), "gO1": ("gcc", ["-O1"]), "gO2": ("gcc", ["-O2"]), "gO3": ("gcc", ["-O3"]),
    "gOs": ("gcc", ["-Os"]), "gO2r": ("gcc", ["-O2", "-mregparm=3"]), "gO2d": ("gcc", ["-O2", "-mrtd"]),
    "gO3f": ("gcc", ["-O3", "-fomit-frame-pointer"]), "cO2": ("clang", ["-O2"]), "cOz": ("clang", ["-Oz"]),
}
WORDS = 32


def run(cmd, cwd, timeout=120):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    if p.returncode != 0:
        raise RuntimeError("%s: %s%s" % (" ".join(cmd), p.stdout[-2000:], p.stderr[-2000:]))
    return p.stdout


def words_of(text):
    return [int(x, 16) for x in text.split()][:WORDS]


def fp_words(src):
    first = src.split("\n", 1)[0]
    fps = first.split("fp:")[1].split("*/")[0].split()
    return {4 + int(i) for i in fps} | ({1} if fps else set())


def native(tmp, cc, flags, tag):
    exe = os.path.join(tmp, "native_" + tag)
    run([cc] + flags + ["-w", "-Dmain=program_main", "-c", "-o", exe + ".o", "prog.c"], tmp)
    run([cc] + flags + ["-w", "-o", exe, exe + ".o", os.path.join(HERE, "genc", "host_start.c"), "-lm"], tmp)
    env = dict(os.environ, UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1", ASAN_OPTIONS="detect_leaks=0")
    p = subprocess.run([exe], cwd=tmp, capture_output=True, text=True, timeout=60, env=env)
    if p.returncode != 0 or p.stderr.strip():
        raise RuntimeError("native %s: exit %d %s" % (tag, p.returncode, p.stderr[-3000:]))
    return words_of(p.stdout)


def guest(tmp, build, tools):
    cc, flags = BUILDS[build]
    d = os.path.join(tmp, build)
    os.makedirs(d, exist_ok=True)
    for src, obj in (("prog.c", "prog.o"), (os.path.join(HERE, "genc", "guest_start.c"), "start.o")):
        run([cc] + GUEST_FLAGS + flags + ["-c", "-o", os.path.join(d, obj), os.path.join(tmp, src)], tmp)
    # the compilers' 64-bit helpers in the build's convention for them, as the harness builds them
    run(["gcc"] + GUEST_FLAGS + ["-O2"] + transfuzz.helper_convention(cc, flags) + ["-c", "-o", os.path.join(d, "libgcc.o"),
         os.path.join(HERE, "guest", "fuzz_libgcc.c")], tmp)
    run(["ld", "-m", "elf_i386", "-q", "-Ttext=0x410000", "-e", "run", "--build-id=none", "-z", "noexecstack",
         "-o", "g.elf", "start.o", "prog.o", "libgcc.o"], d)
    run([os.path.join(tools, "lewriter"), "--base", "0x400000", "-o", "G.EXE", "g.elf"], d)
    out = run([os.path.join(tools, "run_guest"), "G.EXE", "400000", str(WORDS), "w"], d, timeout=300)
    return [int(line.strip().rstrip(",").rstrip("u"), 16) for line in out.splitlines() if line.strip().startswith("0x")]


def check(seed, a):
    tmp = tempfile.mkdtemp(prefix="genc%d_" % seed)
    problems = []
    try:
        src = subprocess.run([sys.executable, os.path.join(HERE, "gen_c.py"), str(seed), "--sections",
                              str(a.sections)] + (["--no-div64"] if a.no_div64 else []),
                             capture_output=True, text=True, check=True).stdout
        with open(os.path.join(tmp, "prog.c"), "w") as f:
            f.write(src)
        skip = fp_words(src)
        try:
            ref = native(tmp, "gcc", ["-O1", "-g", "-fsanitize=address,undefined", "-fno-sanitize-recover=all"], "san")
        except Exception as e:  # noqa: BLE001 - every failure is reported
            problems.append("sanitized native: %s" % e)
            ref = None
        others = [("gcc -O2", "gcc", ["-O2"]), ("clang -O2", "clang", ["-O2"])]
        results = {}
        for tag, cc, fl in others:
            try:
                results[tag] = native(tmp, cc, fl, tag.replace(" ", ""))
            except Exception as e:  # noqa: BLE001
                problems.append("%s native: %s" % (tag, e))
        for b in a.builds:
            try:
                results[b] = guest(tmp, b, a.tools)
            except Exception as e:  # noqa: BLE001
                problems.append("%s: %s" % (b, e))
        if ref is not None:
            if ref[0] != 0xFDD0D0E5:
                problems.append("sanitized native did not end")
            for tag, w in results.items():
                bad = [i for i in range(WORDS) if i not in skip and w[i] != ref[i]]
                if bad:
                    problems.append("%s differs from x86-64 in words %s" % (tag, bad))
    except Exception as e:  # noqa: BLE001
        problems.append("harness: %s" % e)
    if problems:
        keep = os.path.join(a.keep, str(seed))
        shutil.rmtree(keep, ignore_errors=True)
        shutil.copytree(tmp, keep)
    shutil.rmtree(tmp, ignore_errors=True)
    return seed, problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the project's build folder (with host/bin)")
    ap.add_argument("--from", dest="first", type=int, default=1)
    ap.add_argument("--to", type=int, default=11)
    ap.add_argument("-j", type=int, default=3)
    ap.add_argument("--sections", type=int, default=10)
    ap.add_argument("--keep", default="/tmp/gen_c_check")
    ap.add_argument("--builds", default=",".join(BUILDS))
    ap.add_argument("--no-div64", action="store_true", help="programs without 64-bit division (see gen_c.py)")
    a = ap.parse_args()
    a.builds = a.builds.split(",")
    a.tools = os.path.join(os.path.abspath(a.build), "host", "bin")
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.j) as ex:
        for seed, problems in ex.map(lambda s: check(s, a), range(a.first, a.to)):
            print("seed %d: %s" % (seed, "ok" if not problems else "FAIL"), flush=True)
            for p in problems:
                print("    " + p.replace("\n", "\n    ")[:3000], flush=True)
            failed += bool(problems)
    print("%d programs, %d failed" % (a.to - a.first, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
