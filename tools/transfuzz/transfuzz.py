#!/usr/bin/env python3
"""transfuzz: random C programs through the translator, compared with the reference CPU.

Usage:
  transfuzz.py [--build DIR] [--seeds A-B] [--source FILE.c ...] [--builds NAME,...]
               [--modes NAME,...] [-j N] [--out DIR] [--ref-timeout S] [--run-timeout S]
               [--csmith-args "..."] [--keep-all]

Each program (a csmith program made from each seed of --seeds, and every
--source file) is built for the guest by every build of --builds (default:
all of BUILDS below), run on the reference CPU (build/host/bin/run_guest,
ended after --ref-timeout seconds: such a program is skipped), translated in
every mode of --modes (default: all of MODES), the translations compiled with
the options of translated game code into one Windows runner (runner.cpp)
linked with the runtime, and run under Wine in three poll modes.  Every
result word of every run is compared with the reference CPU's.

A program is C that includes "csmith.h" (tools/transfuzz/guest/csmith.h) and
defines int main(int, char **); its results are the values it hashes with
transparent_crc and the checksum it hands to platform_main_end (any program
may call fuzz_after_value and fuzz_main_end from csmith.h itself).  No host
C library is linked: guest/fuzz_start.c gives memcpy, memmove, memset,
memcmp, strcmp and a printf that prints nothing (built with the program's
compiler and options), guest/fuzz_libgcc.c the compilers' 64-bit helpers.

Output: one line per program and build,
  <program> <build> ok|MISMATCH|FAIL|skip <detail>
and a summary.  Exit status 1 when any MISMATCH or FAIL was seen.
Each MISMATCH or FAIL keeps its folder in <out>/keep/<program>-<build>/
with the C source, the guest executable, the reference words, the runner's
output and repro.sh (its commands again).  The working folders of programs
that pass are removed unless --keep-all.

Environment: WINEPREFIX (default <build>/wineprefix, made when missing); one
wine server is kept alive for the whole run and ended at its end, unless a
server already served the prefix (another campaign's, which it then uses).  Needs csmith (for --seeds),
gcc with -m32 support, clang (for the clang builds), nasm-free binutils
(ld, objcopy) and the project's build folder made by ./build.sh build.
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GUEST_DIR = os.path.join(HERE, "guest")
WORDS = 32
MAGIC = "fdd0d0e5"
BASE = "0x400000"
ADDRESS = "0x410000"

GUEST_CFLAGS = ["-m32", "-ffreestanding", "-fno-pic", "-fno-pie", "-fno-stack-protector", "-mno-sse", "-mno-mmx",
                "-march=i486", "-fno-asynchronous-unwind-tables", "-w"]

# name -> (compiler, options after the guest flags)
def helper_convention(cc, flags):
    """The options that give guest/fuzz_libgcc.c the convention in which the
    build calls the 64-bit helpers: both compilers pass them arguments in
    registers under -mregparm, and gcc (not clang) has them release their
    stack arguments under -mrtd."""
    return [f for f in flags if f.startswith("-mregparm") or (f == "-mrtd" and cc == "gcc")]


BUILDS = {
    "gcc-O0": ("gcc", ["-O0"]),
    "gcc-O1": ("gcc", ["-O1"]),
    "gcc-O2": ("gcc", ["-O2"]),
    "gcc-O3": ("gcc", ["-O3"]),
    "gcc-Os": ("gcc", ["-Os"]),
    "gcc-O2-regparm": ("gcc", ["-O2", "-mregparm=3"]),
    "gcc-O2-rtd": ("gcc", ["-O2", "-mrtd"]),
    "gcc-Os-regparm-rtd": ("gcc", ["-Os", "-mregparm=3", "-mrtd"]),
    "gcc-O3-nofp": ("gcc", ["-O3", "-fomit-frame-pointer"]),
    "gcc-O2-i386": ("gcc", ["-O2", "-march=i386"]),
    "clang-O1": ("clang", ["-O1"]),
    "clang-O2": ("clang", ["-O2"]),
    "clang-Oz": ("clang", ["-Oz"]),
    "clang-O2-regparm": ("clang", ["-O2", "-mregparm=3"]),
}

# name -> translator options
MODES = {
    "default": [],
    "nosum": ["--no-summaries"],
    "noslots": ["--no-frame-slots"],
    "noinner": ["--no-inner-jumps"],
}

CSMITH_ARGS = ["--max-funcs", "5", "--max-block-depth", "3", "--max-block-size", "4", "--max-array-dim", "2",
               "--max-array-len-per-dim", "6", "--max-struct-fields", "6", "--max-union-fields", "4",
               "--max-expr-complexity", "8", "--max-pointer-depth", "2"]


def run(cmd, cwd=None, timeout=None, env=None):
    """Runs cmd; returns (exit code or 'timeout', stdout, stderr) as text."""
    t0 = time.time()
    try:
        if os.environ.get("TRANSFUZZ_TRACE"):
            sys.stderr.write("[%.1f] %s\n" % (t0, " ".join(cmd)[:120]))
        p = subprocess.run(cmd, cwd=cwd, timeout=timeout, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           errors="replace")
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return "timeout", out, ""


def run_to_files(cmd, cwd, stem, timeout):
    """Runs cmd with its output in files stem.txt and stem.err (Wine's own
    processes, started by the first program, keep a pipe open past the
    program's end); returns (exit code or 'timeout', stdout, stderr)."""
    out_path, err_path = os.path.join(cwd, stem + ".txt"), os.path.join(cwd, stem + ".err")
    with open(out_path, "w") as o, open(err_path, "w") as e:
        p = subprocess.Popen(cmd, cwd=cwd, stdout=o, stderr=e, stdin=subprocess.DEVNULL)
        try:
            code = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            code = "timeout"
    with open(out_path, errors="replace") as o, open(err_path, errors="replace") as e:
        return code, o.read(), e.read()


class Toolchain:
    """The commands the Windows build uses for translated code and for a test program."""

    def __init__(self, build):
        self.build = build
        self.host_bin = os.path.join(build, "host", "bin")
        win = os.path.join(build, "win")
        self.win = win
        compile_line = self._ninja_command(win, "game_code", "game_part0.cpp")
        self.cxx_compile = self._compile_template(compile_line)
        link_line = self._ninja_command(win, "bench_probe", " -o bin/bench_probe.exe")
        self.link_libs = self._link_libraries(link_line)
        self.cxx = self.cxx_compile[0]
        runner_flags = [a for a in self.cxx_compile[1:] if a.startswith(("-I", "-D", "-std", "-O"))]
        self.runner_flags = runner_flags + ["-I" + os.path.join(ROOT, "tests", "support")]

    @staticmethod
    def _ninja_command(win, target, needle):
        code, out, err = run(["ninja", "-C", win, "-t", "commands", target])
        if code != 0:
            sys.exit("transfuzz: cannot read the build's commands for %s: %s" % (target, err.strip()))
        for line in out.splitlines():
            if needle in line:
                return line
        sys.exit("transfuzz: no command with %r in the build of %s" % (needle, target))

    @staticmethod
    def _compile_template(line):
        """The compiler and options of one compile of translated code, without
        launchers, dependency files, its input and its output."""
        args = shlex.split(line.split("&&")[-1])
        while args and not re.search(r"g\+\+|clang\+\+|c\+\+$", os.path.basename(args[0])):
            args.pop(0)
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c", "-MF", "-MT"):
                skip = True
                continue
            if a in ("-MD", "-MMD") or a.endswith(".cpp"):
                continue
            if a.startswith("-I") and a.endswith("_gen"):
                continue
            kept.append(a)
        return kept

    def _link_libraries(self, line):
        """The libraries of the bench probe's link, less the benchmark guests."""
        args = shlex.split(next(p for p in line.split("&&") if " -o " in p))
        out, seen_o = [], False
        flags = []
        for i, a in enumerate(args):
            if a == "-o":
                seen_o = True
                continue
            if seen_o:
                seen_o = False
                continue
            if a.endswith(".obj") or a.endswith(".o"):
                continue
            if "/bench/" in a or a.startswith("bench/"):
                continue
            if i == 0 or os.path.basename(a).endswith("g++"):
                continue
            (out if (a.endswith(".a") or a.startswith("-l") or a.startswith("-Wl")) else flags).append(a)
        self.link_flags = flags
        return [a if os.path.isabs(a) or a.startswith("-") else os.path.join(self.win, a) for a in out]


def parse_words(text):
    return [w.lower() for w in re.findall(r"0x([0-9a-fA-F]{8})u", text)]


class Campaign:
    def __init__(self, args):
        self.args = args
        self.tc = Toolchain(args.build)
        self.out = os.path.abspath(args.out)
        os.makedirs(os.path.join(self.out, "keep"), exist_ok=True)
        self.lock = threading.Lock()
        self.counts = {}
        self.runs = 0
        self.seen = set()
        self.endless = {}  # program -> builds whose reference run took too long
        self.runner_obj = os.path.join(self.out, "runner.o")
        self._compile_runner()

    def _compile_runner(self):
        src = os.path.join(HERE, "runner.cpp")
        if os.path.exists(self.runner_obj) and os.path.getmtime(self.runner_obj) > os.path.getmtime(src):
            return
        cmd = [self.tc.cxx] + self.tc.runner_flags + ["-c", os.path.join(HERE, "runner.cpp"), "-o",
                                                       self.runner_obj]
        code, _, err = run(cmd)
        if code != 0:
            sys.exit("transfuzz: the runner does not compile:\n" + err)

    def log(self, name, build, verdict, detail=""):
        with self.lock:
            self.counts[verdict] = self.counts.get(verdict, 0) + 1
            self.seen.add(name)
            print("%-14s %-20s %-8s %s" % (name, build, verdict, detail), flush=True)

    # -- one program ---------------------------------------------------------

    def make_source(self, job_dir, program):
        kind, what = program
        src = os.path.join(job_dir, "prog.c")
        if kind == "seed":
            cmd = ["csmith", "--seed", str(what)] + CSMITH_ARGS + shlex.split(self.args.csmith_args) + ["-o", src]
            code, _, err = run(cmd, cwd=job_dir, timeout=60)
            if code != 0:
                return None, "csmith failed: " + str(err).strip()[:200]
        else:
            shutil.copyfile(what, src)
        return src, ""

    def build_guest(self, d, src, build):
        cc, flags = BUILDS[build]
        cmds = [
            [cc] + GUEST_CFLAGS + flags + ["-I" + GUEST_DIR, "-c", src, "-o", "prog.o"],
            [cc] + GUEST_CFLAGS + flags + ["-c", os.path.join(GUEST_DIR, "fuzz_start.c"), "-o", "start.o"],
            ["gcc"] + GUEST_CFLAGS + ["-O2"] + helper_convention(cc, flags) +
            ["-c", os.path.join(GUEST_DIR, "fuzz_libgcc.c"), "-o", "libgcc.o"],
            ["ld", "-m", "elf_i386", "-q", "-Ttext=" + ADDRESS, "-e", "run", "--build-id=none", "-z", "noexecstack",
             "-o", "P.elf", "prog.o", "start.o", "libgcc.o"],
            [os.path.join(self.tc.host_bin, "lewriter"), "--base", BASE, "-o", "P.EXE", "P.elf"],
        ]
        return self.steps(d, cmds, 120)

    def steps(self, d, cmds, timeout):
        with open(os.path.join(d, "repro.sh"), "a") as f:
            for c in cmds:
                f.write(" ".join(shlex.quote(a) for a in c) + "\n")
        for c in cmds:
            code, out, err = run(c, cwd=d, timeout=timeout)
            if code != 0:
                return "%s: %s %s" % (os.path.basename(c[0]), code, (err or out).strip()[:300])
        return ""

    def translate_and_link(self, d, modes):
        cmds, objs, table = [], [], []
        for m in modes:
            prefix = "fz_" + m
            gen = os.path.join(d, "gen_" + m)
            cmds.append([os.path.join(self.tc.host_bin, "translator"), "--prefix", prefix, "--base", BASE, "--out",
                         gen, "--parts", "1", "--name", "P"] + MODES[m] + ["P.EXE"])
            for part in (prefix + "_part0.cpp", prefix + "_map.cpp"):
                o = os.path.join(d, part[:-4] + ".o")
                cmds.append(self.tc.cxx_compile + ["-I" + gen, "-c", os.path.join(gen, part), "-o", o])
                objs.append(o)
            table.append((m, prefix))
        with open(os.path.join(d, "table.cpp"), "w") as f:
            f.write('#include "rt.h"\nstruct fuzz_guest { const char *name; const guest_program *prog; };\n')
            for m, prefix in table:
                f.write("extern const guest_program %s_program;\n" % prefix)
            f.write("extern const fuzz_guest fuzz_guests[] = {\n")
            for m, prefix in table:
                f.write('    {"%s", &%s_program},\n' % (m, prefix))
            f.write("};\nextern const u32 fuzz_guest_count = %d;\n" % len(table))
        # mkdir before the translator writes there
        for m in modes:
            os.makedirs(os.path.join(d, "gen_" + m), exist_ok=True)
        cmds.append([self.tc.cxx] + self.tc.runner_flags + ["-c", "table.cpp", "-o", "table.o"])
        cmds.append([self.tc.cxx] + self.tc.link_flags + [self.runner_obj, "table.o"] + objs + ["-o", "runner.exe"] +
                    self.tc.link_libs)
        return self.steps(d, cmds, 600)

    def one_build(self, name, src, build):
        d = os.path.join(self.out, "work", "%s-%s" % (name, build))
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        shutil.copyfile(src, os.path.join(d, "prog.c"))
        err = self.build_guest(d, "prog.c", build)
        if err:
            self.log(name, build, "skip", "guest build: " + err.splitlines()[0][:200])
            shutil.rmtree(d, ignore_errors=True)
            return
        ref_cmd = [os.path.join(self.tc.host_bin, "run_guest"), "P.EXE", BASE, str(WORDS), "ref"]
        self.steps_note(d, ref_cmd + [">", "ref.h"])
        with self.lock:
            endless = self.endless.get(name, 0)
        if endless >= 2:
            self.log(name, build, "skip", "reference CPU ran past %ss in two other builds" % self.args.ref_timeout)
            shutil.rmtree(d, ignore_errors=True)
            return
        code, out, errt = run(ref_cmd, cwd=d, timeout=self.args.ref_timeout)
        if code == "timeout":
            with self.lock:
                self.endless[name] = self.endless.get(name, 0) + 1
            self.log(name, build, "skip", "reference CPU ran past %ss" % self.args.ref_timeout)
            shutil.rmtree(d, ignore_errors=True)
            return
        if code != 0:
            self.log(name, build, "skip", "reference CPU: " + errt.strip()[:200])
            shutil.rmtree(d, ignore_errors=True)
            return
        with open(os.path.join(d, "ref.h"), "w") as f:
            f.write(out)
        ref = parse_words(out)
        if len(ref) != WORDS or ref[0] != MAGIC:
            self.log(name, build, "skip", "reference run did not reach the end of main")
            shutil.rmtree(d, ignore_errors=True)
            return
        modes = self.args.modes
        err = self.translate_and_link(d, modes)
        if err:
            self.keep(d, name, build, "FAIL", "translate/compile: " + err.splitlines()[0][:300])
            return
        wine_cmd = ["wine", "runner.exe", "P.EXE", str(WORDS)]
        self.steps_note(d, wine_cmd)
        code, out, errt = run_to_files(wine_cmd, d, "runner", self.args.run_timeout * len(modes) * 3)
        if code not in (0, "timeout") and not out.strip():
            # Wine has been seen to end a program now and then before its
            # first line, with exit code 1 and no message: once more.
            code, out, errt = run_to_files(wine_cmd, d, "runner", self.args.run_timeout * len(modes) * 3)
        out = out.replace("\r", "")
        # "RUN k NAME POLL", then "WORDS w..." or "FAIL reason"
        got, cur = {}, None
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 4 and parts[0] == "RUN":
                cur = (parts[2], parts[3])
            elif cur and parts and parts[0] in ("WORDS", "FAIL"):
                got[cur] = parts[1:] if parts[0] == "WORDS" else parts
                cur = None
        bad = []
        for m in modes:
            for p in ("none", "once", "always"):
                with self.lock:
                    self.runs += 1
                w = got.get((m, p))
                if w is None:
                    bad.append("%s/%s no result (exit %s)" % (m, p, code))
                elif w and w[0] == "FAIL":
                    bad.append("%s/%s %s" % (m, p, " ".join(w)))
                elif w != ref:
                    first = next((i for i in range(min(len(w), len(ref))) if w[i] != ref[i]), len(w))
                    bad.append("%s/%s word %d %s != %s" % (m, p, first, w[first] if first < len(w) else "-", ref[first]))
        if bad:
            verdict = "FAIL" if all("word" not in b for b in bad) else "MISMATCH"
            self.keep(d, name, build, verdict, "; ".join(bad)[:600])
            return
        self.log(name, build, "ok", "%d runs, checksum %s" % (len(modes) * 3, ref[1]))
        if not self.args.keep_all:
            shutil.rmtree(d, ignore_errors=True)

    def steps_note(self, d, cmd):
        with open(os.path.join(d, "repro.sh"), "a") as f:
            f.write(" ".join(shlex.quote(a) if a != ">" else a for a in cmd) + "\n")

    def keep(self, d, name, build, verdict, detail):
        dest = os.path.join(self.out, "keep", "%s-%s" % (name, build))
        shutil.rmtree(dest, ignore_errors=True)
        shutil.move(d, dest)
        self.log(name, build, verdict, detail + " [" + dest + "]")

    def one_program(self, program):
        kind, what = program
        name = "s%d" % what if kind == "seed" else os.path.splitext(os.path.basename(what))[0]
        d = os.path.join(self.out, "work", name)
        os.makedirs(d, exist_ok=True)
        src, err = self.make_source(d, program)
        if not src:
            self.log(name, "-", "skip", err)
            return []
        keep_src = os.path.join(self.out, "work", name + ".c")
        shutil.move(src, keep_src)
        shutil.rmtree(d, ignore_errors=True)
        return [(name, keep_src, b) for b in self.args.builds]


def seed_range(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            out.extend(range(int(a), int(b) + 1))
        elif part:
            out.append(int(part))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seeds", default="")
    ap.add_argument("--source", nargs="*", default=[])
    ap.add_argument("--builds", default=",".join(BUILDS))
    ap.add_argument("--modes", default=",".join(MODES))
    ap.add_argument("-j", type=int, default=3)
    ap.add_argument("--out", default="transfuzz-out")
    ap.add_argument("--ref-timeout", type=float, default=10)
    ap.add_argument("--run-timeout", type=float, default=10)
    ap.add_argument("--csmith-args", default="")
    ap.add_argument("--keep-all", action="store_true")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.builds = [b for b in args.builds.split(",") if b]
    args.modes = [m for m in args.modes.split(",") if m]
    for b in args.builds:
        if b not in BUILDS:
            sys.exit("transfuzz: no build %s (%s)" % (b, ", ".join(BUILDS)))
    for m in args.modes:
        if m not in MODES:
            sys.exit("transfuzz: no mode %s (%s)" % (m, ", ".join(MODES)))
    programs = [("seed", s) for s in seed_range(args.seeds)] + [("file", os.path.abspath(f)) for f in args.source]
    if not programs:
        sys.exit("transfuzz: no programs (--seeds or --source)")
    os.environ.setdefault("WINEPREFIX", os.path.join(args.build, "wineprefix"))
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ.setdefault("WINEDLLOVERRIDES", "mscoree=;mshtml=")
    os.environ.setdefault("SDL_AUDIODRIVER", "dummy")
    if not os.path.exists(os.path.join(os.environ["WINEPREFIX"], "system.reg")):
        run(["wineboot", "-i"], timeout=600)
        run(["wineserver", "-w"], timeout=600)
    c = Campaign(args)
    # One wine server for the whole run: a server that stops between programs
    # has been seen to lose a program that started while it was stopping.
    # When a server already serves this prefix (another campaign), it is
    # used as it is and left running.
    server = subprocess.Popen(["wineserver", "-p", "-f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    if server.poll() is not None:
        server = None
    subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    start = time.time()
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.j)
    try:
        jobs = []
        for prog in programs:
            for name, src, build in c.one_program(prog):
                jobs.append(pool.submit(c.one_build, name, src, build))
        for j in concurrent.futures.as_completed(jobs):
            j.result()
    except KeyboardInterrupt:
        print("transfuzz: interrupted, the running programs end first", flush=True)
        c.counts["interrupted"] = 1
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        if server:
            run(["wineserver", "-k"], timeout=60)
            server.wait(timeout=60)
    took = time.time() - start
    print("summary: %d of %d programs x %d builds, %d translated runs (modes %s x 3 poll modes), %.0f s: %s" % (
        len(c.seen), len(programs), len(args.builds), c.runs, ",".join(args.modes), took,
        ", ".join("%s %d" % kv for kv in sorted(c.counts.items()))))
    return 1 if c.counts.get("MISMATCH") or c.counts.get("FAIL") or c.counts.get("interrupted") else 0


if __name__ == "__main__":
    sys.exit(main())
