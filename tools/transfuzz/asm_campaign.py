#!/usr/bin/env python3
"""asm_campaign: random assembly programs (gen_asm.py) through the translator,
compared with the reference CPU.

Each program is assembled and linked as the tests' asm guests are (nasm, ld at
410000h, lewriter with base 400000h), run on the reference CPU (run_guest),
translated in every mode of MODES, the translations compiled with the options
of translated game code and linked with the runtime into one runner.exe (runner.cpp, shared with transfuzz.py),
which runs each translation in the three poll modes under Wine.  Every result
word is compared; a run that fails where the reference CPU ran through is a
difference too.  Programs with a difference are kept under OUT/keep/SEED.

    asm_campaign.py --build BUILD [--seeds A-B | --count N] [--jobs 3] [--out DIR]
    asm_campaign.py --build BUILD --file prog.asm      one hand-made program

BUILD is the project's build folder (host tools in BUILD/host, the Windows
build in BUILD/win, read for the compile and link of translated code as
transfuzz.py reads it).  Keep one Wine
server alive for the campaign (`wineserver -p`); WINEPREFIX as for the tests.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from transfuzz import Toolchain, parse_words  # noqa: E402  (the Windows build's compile and link of translated code)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MODES = {
    "default": [],
    "nosum": ["--no-summaries"],
    "noslots": ["--no-frame-slots"],
    "noinner": ["--no-inner-jumps"],
}
POLLS = ["none", "once", "always"]


def run(cmd, cwd=None, timeout=600):
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout, errors="replace")
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


class Campaign:
    def __init__(self, a):
        self.a = a
        a.build = os.path.abspath(a.build)
        self.tc = Toolchain(a.build)
        self.out = os.path.abspath(a.out)
        os.makedirs(os.path.join(self.out, "keep"), exist_ok=True)
        self.lock = threading.Lock()
        self.counts = {}
        self.runs = 0
        self.runner_obj = os.path.join(self.out, "runner.o")
        code, _, err = run([self.tc.cxx] + self.tc.runner_flags +
                           ["-c", os.path.join(HERE, "runner.cpp"), "-o", self.runner_obj])
        if code != 0:
            sys.exit("asm_campaign: the runner does not compile:\n" + err)

    def log(self, name, verdict, detail=""):
        with self.lock:
            self.counts[verdict] = self.counts.get(verdict, 0) + 1
            print("%-10s %-9s %s" % (name, verdict, detail), flush=True)

    def build_guest(self, d, asm):
        b = self.tc.host_bin
        exe = os.path.join(d, "P.EXE")
        for cmd in (["nasm", "-f", "elf32", "-o", "p.o", asm],
                    ["ld", "-m", "elf_i386", "-q", "-Ttext=0x410000", "-e", "run", "--build-id=none",
                     "-z", "noexecstack", "-o", "p.elf", "p.o"],
                    [os.path.join(b, "lewriter"), "--base", "0x400000", "-o", exe, "p.elf"]):
            code, _, err = run(cmd, cwd=d)
            if code != 0:
                return None, "%s: %s" % (os.path.basename(cmd[0]), err.strip()[:300])
        return exe, ""

    def reference(self, d, exe, words):
        code, out, err = run([os.path.join(self.tc.host_bin, "run_guest"), exe, "400000", str(words), "ref"],
                             cwd=d, timeout=60)
        if code != 0:
            return None, "reference: %s %s" % (code, err.strip()[:200])
        return parse_words(out), ""

    def translate(self, d, exe, modes):
        objs = []
        table = ['#include "rt.h"', "struct fuzz_guest { const char *name; const guest_program *prog; };"]
        entries = []
        for m in modes:
            gen = os.path.join(d, "gen_" + m)
            os.makedirs(gen, exist_ok=True)
            prefix = "fa_" + m
            code, _, err = run([self.a.translator or os.path.join(self.tc.host_bin, "translator"), "--prefix", prefix, "--base",
                                "0x400000", "--out", gen, "--parts", "1", "--name", "P"] + MODES[m] + [exe])
            if code != 0:
                return None, "translator %s: %s" % (m, err.strip()[:300])
            for src in ("%s_part0.cpp" % prefix, "%s_map.cpp" % prefix):
                o = os.path.join(d, "%s_%s.o" % (m, src[:-4]))
                code, _, err = run(self.tc.cxx_compile + ["-I" + gen, "-c", os.path.join(gen, src), "-o", o])
                if code != 0:
                    return None, "compile %s: %s" % (m, err.strip()[:300])
                objs.append(o)
            table.append("extern const guest_program %s_program;" % prefix)
            entries.append('{"%s", &%s_program}' % (m, prefix))
        table.append("extern const fuzz_guest fuzz_guests[] = {%s};" % ", ".join(entries))
        table.append("extern const u32 fuzz_guest_count = %d;" % len(entries))
        tsrc = os.path.join(d, "table.cpp")
        with open(tsrc, "w") as fh:
            fh.write("\n".join(table) + "\n")
        tobj = os.path.join(d, "table.o")
        code, _, err = run([self.tc.cxx] + self.tc.runner_flags + ["-c", tsrc, "-o", tobj])
        if code != 0:
            return None, "table: " + err.strip()[:300]
        runner = os.path.join(d, "runner.exe")
        code, _, err = run([self.tc.cxx] + self.tc.link_flags + ["-o", runner, self.runner_obj, tobj] + objs + self.tc.link_libs)
        if code != 0:
            return None, "link: " + err.strip()[:300]
        return runner, ""

    def run_translations(self, d, runner, words, count):
        """Lines RUN k MODE POLL and their WORDS or FAIL, the process started
        again after a run that took it down."""
        results = {}
        first = retries = 0
        while first < count:
            outp = os.path.join(d, "run%d.txt" % first)
            with open(outp, "w") as o:
                p = subprocess.Popen(["wine", runner, "P.EXE", str(words), str(first)], cwd=d, stdout=o,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                try:
                    p.wait(timeout=self.a.timeout)
                    ended = "exit %s" % p.returncode
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                    ended = "timeout"
            cur = None
            with open(outp, errors="replace") as fh:
                for line in fh:
                    line = line.strip()
                    if line.startswith("RUN "):
                        _, k, m, poll = line.split()
                        cur = (int(k), m, poll)
                    elif cur and line.startswith("WORDS"):
                        results[cur] = line.split()[1:]
                        cur = None
                    elif cur and line.startswith("FAIL"):
                        results[cur] = line
                        cur = None
            if cur:                              # the process ended inside this run
                results[cur] = "STOPPED (%s)" % ended
                first = cur[0] + 1
                continue
            done = max([k for k, _, _ in results], default=-1) + 1
            if done >= count:
                break
            if done == first and retries < 2:    # Wine lost the process before it started
                retries += 1
                continue
            results[(done, "?", "?")] = "STOPPED before the run (%s)" % ended
            first = done + 1
            retries = 0
        return results

    def one(self, seed=None, path=None):
        name = "s%d" % seed if path is None else os.path.basename(path)
        d = os.path.join(self.out, "work", name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        asm = os.path.join(d, "prog.asm")
        if path is None:
            code, _, err = run([sys.executable, os.path.join(HERE, "gen_asm.py"), str(seed), "-o", asm])
            if code != 0:
                self.log(name, "GENFAIL", err.strip().splitlines()[-1][:200])
                return
        else:
            shutil.copyfile(path, asm)
        with open(asm) as fh:
            m = re.match(r"; words (\d+)", fh.readline())
        words = int(m.group(1)) if m else self.a.words
        exe, err = self.build_guest(d, asm)
        if not exe:
            self.log(name, "BUILDFAIL", err)
            self.keep(d, name)
            return
        ref, err = self.reference(d, exe, words)
        if ref is None:
            self.log(name, "REFFAIL", err)
            self.keep(d, name)
            return
        modes = self.a.modes.split(",")
        runner, err = self.translate(d, exe, modes)
        if not runner:
            self.log(name, "TRANSFAIL", err)
            self.keep(d, name)
            return
        results = self.run_translations(d, runner, words, 3 * len(modes))
        diffs = []
        for (k, m, poll), got in sorted(results.items()):
            if isinstance(got, str):
                diffs.append("%s/%s %s" % (m, poll, got))
                continue
            bad = [i for i, (x, y) in enumerate(zip(ref, got)) if x != y]
            if bad or len(got) != len(ref):
                diffs.append("%s/%s words %s" % (m, poll, ",".join(str(i) for i in bad[:12])))
        with self.lock:
            self.runs += len(results)
        if diffs:
            with open(os.path.join(d, "diff.txt"), "w") as fh:
                fh.write("\n".join(diffs) + "\n")
            self.log(name, "DIFF", "; ".join(diffs)[:400])
            self.keep(d, name)
        else:
            self.log(name, "ok", "%d runs" % len(results))
            if not self.a.keep_all:
                shutil.rmtree(d, ignore_errors=True)

    def keep(self, d, name):
        dst = os.path.join(self.out, "keep", name)
        shutil.rmtree(dst, ignore_errors=True)
        shutil.copytree(d, dst, ignore=shutil.ignore_patterns("*.o", "gen_*", "*.exe"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", default="transfuzz_asm_out")
    ap.add_argument("--seeds", help="A-B: the seeds A to B")
    ap.add_argument("--count", type=int, default=0, help="N seeds from --first")
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--file", action="append", default=[], help="a program of one's own (words on its first line)")
    ap.add_argument("--words", type=int, default=64)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--modes", default=",".join(MODES))
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--keep-all", action="store_true")
    ap.add_argument("--translator", help="another translator than the build's")
    a = ap.parse_args()
    c = Campaign(a)
    jobs = [(None, f) for f in a.file]
    if a.seeds:
        lo, hi = (int(x) for x in a.seeds.split("-"))
        jobs += [(s, None) for s in range(lo, hi + 1)]
    jobs += [(s, None) for s in range(a.first, a.first + a.count)]
    t0 = time.time()
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        for f in [ex.submit(c.one, s, p) for s, p in jobs]:
            f.result()
    print("programs %d, translated runs %d, %.0f s; %s" % (
        len(jobs), c.runs, time.time() - t0, ", ".join("%s %d" % kv for kv in sorted(c.counts.items()))))


if __name__ == "__main__":
    main()
