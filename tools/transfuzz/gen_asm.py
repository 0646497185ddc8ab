#!/usr/bin/env python3
"""gen_asm.py: random, well-defined 32-bit assembly programs (nasm) whose
functions combine the stack and call shapes the translator's call summaries
and frame slots reason about.

    gen_asm.py SEED [-o FILE]     writes the program (stdout without -o)

The program's entry is `run` (as the tests' asm guests): it calls some of the
functions with fixed register values, folds every register and the flags after
each call into the result table, then the global scratch words and its own
locals, and returns the table's address in eax.  The table has WORDS words
(printed on the first line as `; words N`).

What keeps a program well defined:
- every local is written right after the prologue, before anything reads it;
  nothing below esp is read;
- a frame's address is handed only to callees (in edx or in the first stack
  argument), which may write and read only the 8 bytes from it; the caller
  picks it so that those bytes are its data locals or words of the registers
  it saved (never ebp's word, the return address or a counter);
- an address kept in the global `gptr` is used only by the call right after it
  was stored, while its frame lives;
- after any call only esp and a frame pointer are taken as addresses, every
  other register is data;
- no instruction that leaves a flag undefined is read but for the auxiliary
  carry, which is masked out where flags are folded; flags computed from a
  stack address (add/sub of esp) are never read;
- loops count a local no callee can reach, recursion is bounded by a depth
  the caller gives in ecx (at most 2), and the generator bounds the number of
  instructions a call can run.
"""
import argparse
import random
import sys

DATA_REGS = ["eax", "ebx", "ecx", "edx", "esi", "edi"]
SAVED_REGS = ["ebx", "esi", "edi", "ebp"]
REG8 = {"eax": "al", "ebx": "bl", "ecx": "cl", "edx": "dl"}
REG_PTRS = ("edx", "esi", "edi")   # registers an address of a local is handed in
REG16 = {"eax": "ax", "ebx": "bx", "ecx": "cx", "edx": "dx", "esi": "si", "edi": "di"}
FLAG_MASK = 0xCC5           # CF PF ZF SF OF DF; AF is left open by logic ops and shifts
GMEM_WORDS = 32
COST_CAP = 20000            # instructions one call may run, roughly


class Fn:
    def __init__(self, idx):
        self.idx = idx
        self.name = "f%d" % idx
        self.nargs = 0
        self.callee_release = False
        self.ptr = "none"           # none, edx, stack (the first stack argument)
        self.returns_ptr = False
        self.role = "normal"        # normal, pub (stores its pointer in gptr), user (writes through gptr)
        self.recursive = False
        self.simple = False         # only what frame slots allow
        self.quiet = False          # writes no flag
        self.frame = "none"         # none, ebp, enter, late
        self.saved = []
        self.flag_out = False       # flags at its RET come from data only
        self.cost = 0
        self.lines = []

    def sig(self):
        return (self.nargs, self.callee_release)


class Ctx:
    """What the generator knows while it writes one function's body."""

    def __init__(self, g, fn, is_run=False):
        self.g = g
        self.fn = fn
        self.is_run = is_run
        self.h = 0                  # entry esp minus esp
        self.ebp_h = None           # entry esp minus ebp, for a frame pointer
        self.words = {}             # height -> data, saved, savedebp, ctr, acc, dslot, pslot, aslot
        self.data = []              # heights of data locals, contiguous, highest address first
        self.ctrs = []
        self.acc = None
        self.dslot = None
        self.pslot = None
        self.aslot = None
        self.clean = True           # flags come from data only
        self.lines = []
        self.labels = 0
        self.cost = 0
        self.loop_depth = 0
        self.in_branch = 0
        self.unreleased = 0
        self.regs = list(DATA_REGS)
        self.align = False          # esp aligned down after the frame pointer was set

    def emit(self, s):
        self.lines.append("    " + s)

    def label(self, s):
        self.lines.append(s + ":")

    def new_label(self):
        self.labels += 1
        return ".L%d" % self.labels

    def at(self, height, disp=0):
        """An operand for the word at height (plus disp bytes)."""
        if self.ebp_h is not None and self.g.r.random() < 0.5:
            off = self.ebp_h - height + disp
            return "[ebp%+d]" % off if off else "[ebp]"
        off = self.h - height + disp
        return "[esp%+d]" % off if off else "[esp]"

    def arg(self, j):
        if self.align:                        # esp's height is not known: through ebp
            return "[ebp+%d]" % (8 + 4 * j)
        return self.at(-4 * (j + 1))

    def dirty(self):
        self.clean = False

    def make_clean(self):
        if not self.clean:
            self.emit("cmp %s, 0x%x" % (self.g.r.choice(self.regs), self.g.r.getrandbits(16)))
            self.clean = True

    def ptr_targets(self):
        """Heights p whose words p and p-4 (the 8 bytes from the address) are
        data locals or saved registers other than ebp."""
        ok = []
        for hgt, kind in self.words.items():
            if kind in ("data", "saved") and self.words.get(hgt - 4) in ("data", "saved"):
                ok.append(hgt)
        return sorted(ok)


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.seed = seed
        self.fns = []
        self.precise_style = False
        self.site_tables = []       # (label, entries) of the tables calls go through
        self.epilogues = {}         # label -> lines

    def imm(self):
        return "0x%x" % self.r.choice([self.r.getrandbits(32), self.r.getrandbits(8), self.r.getrandbits(16),
                                       0x7fffffff, 0x80000000, 0xffffffff, 1, 0])

    # ---- plain statements -------------------------------------------------------------

    def st_arith(self, c):
        r = self.r
        a, b = r.choice(c.regs), r.choice(c.regs)
        k = r.randrange(14)
        if k == 0:
            c.emit("add %s, %s" % (a, b))
        elif k == 1:
            c.emit("sub %s, %s" % (a, self.imm()))
        elif k == 2:
            c.emit("xor %s, %s" % (a, b))
        elif k == 3:
            c.emit("adc %s, %s" % (a, b) if c.clean else "add %s, %s" % (a, b))
        elif k == 4:
            c.emit("sbb %s, %s" % (a, self.imm()) if c.clean else "sub %s, %s" % (a, self.imm()))
        elif k == 5:
            c.emit(r.choice(["inc", "dec", "neg", "not"]) + " " + a)
        elif k == 6:
            c.emit("%s %s, 1" % (r.choice(["rol", "ror", "shl", "shr", "sar"]), a))
        elif k == 7:
            c.emit("lea %s, [%s+%s*%d+%d]" % (a, b, r.choice(c.regs), r.choice([1, 2, 4, 8]), r.randrange(-99, 99)))
        elif k == 8:
            c.emit("mov %s, %s" % (a, self.imm()))
        elif k == 9 and c.data:
            c.emit("%s %s, %s" % (r.choice(["add", "xor", "sub", "or", "and"]), a, c.at(r.choice(c.data))))
        elif k == 10 and c.clean:
            c.emit("set%s %s" % (r.choice(["c", "z", "s", "o", "p", "a", "l", "g"]), REG8.get(a, "al")))
        elif k == 11 and c.clean:
            c.emit("cmov%s %s, %s" % (r.choice(["c", "nc", "z", "nz", "s", "o", "be", "l"]), a, b))
        elif k == 12:
            c.emit("xchg %s, %s" % (a, b))
        else:
            c.emit("cmp %s, %s" % (a, self.imm()))
        if k not in (8, 12, 7, 10, 11):
            c.clean = True

    def st_local(self, c):
        """8-, 16- and 32-bit reads and writes of the data locals."""
        if not c.data:
            return self.st_arith(c)
        r = self.r
        h = r.choice(c.data)
        reg = r.choice(list(REG8))
        k = r.randrange(9)
        if k == 0:
            c.emit("mov byte %s, %s" % (c.at(h, r.randrange(4)), REG8[reg]))
        elif k == 1:
            c.emit("mov word %s, %s" % (c.at(h, r.choice([0, 1, 2])), REG16[reg]))
        elif k == 2:
            c.emit("movzx %s, byte %s" % (r.choice(c.regs), c.at(h, r.randrange(4))))
        elif k == 3:
            c.emit("movsx %s, word %s" % (r.choice(c.regs), c.at(h, r.choice([0, 2]))))
        elif k == 4:
            c.emit("add %s, %s" % (c.at(h), r.choice(c.regs)))
            c.clean = True
        elif k == 5:
            c.emit("inc byte %s" % c.at(h, r.randrange(4)))
            c.clean = True
        elif k == 6:
            c.emit("xchg %s, %s" % (r.choice(c.regs), c.at(h)))
        elif k == 7:
            c.emit("mov dword %s, %s" % (c.at(h), self.imm()))
        else:
            c.emit("mov %s, %s" % (r.choice(c.regs), c.at(h)))

    def st_flags_saved(self, c):
        """PUSHFD, work that writes the flags, POPFD; or the carry set through
        the pushed word."""
        was = c.clean
        c.emit("pushfd")
        c.h += 4
        if self.r.random() < 0.5:
            self.st_arith(c)
            self.st_local(c)
        else:
            # AND keeps IF: the runtime's POPFD leaves it set, where the
            # reference CPU, at privilege level 0, would clear it
            op = self.r.choice(["or", "and", "xor"])
            c.emit("%s dword [esp], %s" % (op, "0x201" if op == "and" else "1"))
        c.emit("popfd")
        c.h -= 4
        c.clean = was

    def st_fold_flags(self, c):
        if not c.clean or c.acc is None:
            return self.st_arith(c)
        c.emit("pushfd")
        c.emit("pop ecx")
        c.emit("and ecx, 0x%x" % FLAG_MASK)
        c.emit("add %s, ecx" % c.at(c.acc))

    def st_string(self, c):
        """String stores and moves over the data locals."""
        r = self.r
        if len(c.data) < 2:
            return self.st_local(c)
        n = len(c.data)
        k = r.randrange(4)
        lo = c.data[-1]                       # highest height: lowest address
        if k == 0:
            cnt = r.randrange(1, n + 1)
            c.emit("lea edi, %s" % c.at(lo))
            c.emit("mov ecx, %d" % cnt)
            c.emit("rep stosd")
        elif k == 1:
            cnt = r.randrange(1, 4 * n + 1)
            c.emit("lea edi, %s" % c.at(lo))
            c.emit("mov ecx, %d" % cnt)
            c.emit("rep stosb")
        elif k == 2:
            half = n // 2
            cnt = r.randrange(1, half + 1) if half else 1
            c.emit("lea esi, %s" % c.at(lo))
            c.emit("lea edi, %s" % c.at(lo - 4 * (n - cnt)))
            c.emit("mov ecx, %d" % cnt)
            c.emit("rep movsd")
        else:                                 # backwards, then the direction flag cleared again
            cnt = r.randrange(1, n)
            c.emit("std")
            c.emit("lea esi, %s" % c.at(c.data[cnt]))
            c.emit("lea edi, %s" % c.at(c.data[0]))
            c.emit("mov ecx, %d" % cnt)
            c.emit("rep movsd")
            c.emit("cld")
        self.mark_addr_regs(c)

    def mark_addr_regs(self, c):
        """Registers that held stack addresses: cleared so nothing folds an
        address into the results by chance of how far a store went."""
        c.emit("mov esi, %s" % self.imm())
        c.emit("mov edi, %s" % self.imm())
        c.emit("mov ecx, %s" % self.imm())
        c.emit("mov edx, %s" % self.imm())

    def st_addr_regs(self, c):
        """Addresses of locals chosen by CMOV, exchanged by XCHG, kept in a
        slot of the frame and read back, then written through."""
        r = self.r
        if len(c.data) < 2:
            return self.st_local(c)
        a, b = r.sample(c.data, 2)
        c.emit("lea ecx, %s" % c.at(a))
        c.emit("lea edx, %s" % c.at(b))
        k = r.randrange(4)
        if k == 0:
            c.emit("cmp eax, %s" % self.imm())
            c.emit("cmov%s ecx, edx" % r.choice(["b", "a", "e", "ne", "l", "s"]))
            c.clean = True
        elif k == 1:
            c.emit("xchg ecx, edx")
        elif k == 2 and c.aslot is not None:
            c.emit("mov %s, ecx" % c.at(c.aslot))
            self.st_arith_noaddr(c)
            c.emit("mov ecx, %s" % c.at(c.aslot))
        else:
            c.emit("xchg edx, ecx")
            c.emit("xchg ecx, edx")
        w = r.choice(["dword", "word", "byte"])
        src = {"dword": "eax", "word": "ax", "byte": "al"}[w]
        c.emit("mov %s [ecx+%d], %s" % (w, r.choice([0, 1, 2]) if w != "dword" else 0, src))
        c.emit("add eax, [edx]")
        c.clean = True
        self.mark_addr_regs(c)

    def st_arith_noaddr(self, c):
        save = c.regs
        c.regs = ["eax", "ebx", "esi", "edi"]
        self.st_arith(c)
        c.regs = save

    def st_esp_moved(self, c, depth):
        """esp moved down by a constant, words written there and read back
        (maybe a call in between, which sees them as words past its return
        address), esp moved up again."""
        r = self.r
        n = r.randrange(1, 4)
        use_lea = r.random() < 0.5
        if use_lea:
            c.emit("lea esp, [esp-%d]" % (4 * n))
        else:
            c.emit("sub esp, %d" % (4 * n))
            c.dirty()
        c.h += 4 * n
        base = c.h
        for i in range(n):
            c.emit("mov dword [esp+%d], %s" % (4 * i, r.choice(c.regs + [self.imm()])))
        if depth > 0 and r.random() < 0.3:
            self.st_call(c, depth - 1, force_release=True)
        for i in range(n):
            c.emit("mov ecx, [esp+%d]" % (4 * i + c.h - base))
            if c.acc is not None:
                c.emit("xor %s, ecx" % c.at(c.acc))
                c.clean = True
        if r.random() < 0.5:
            c.emit("lea esp, [esp+%d]" % (4 * n))
        else:
            c.emit("add esp, %d" % (4 * n))
            c.dirty()
        c.h -= 4 * n

    def st_push_pop(self, c):
        """Words pushed and popped into other registers."""
        r = self.r
        n = r.randrange(1, 4)
        for _ in range(n):
            c.emit("push %s" % r.choice(c.regs + ["dword " + self.imm()] + (["dword " + c.at(r.choice(c.data))] if c.data else [])))
            c.h += 4
        for _ in range(n):
            c.emit("pop %s" % r.choice(c.regs))
            c.h -= 4

    def st_loop_insn(self, c):
        """LOOP over ecx with no call inside."""
        lab = c.new_label()
        c.emit("mov ecx, %d" % self.r.randrange(1, 6))
        c.label(lab)
        c.emit("add eax, ecx")
        c.emit("rol ebx, 1")
        c.emit("xor ebx, eax")
        c.emit("loop %s" % lab)
        c.clean = True
        c.cost += 30

    # ---- control flow -------------------------------------------------------------------

    def st_if(self, c, depth):
        r = self.r
        lab_else, lab_end = c.new_label(), c.new_label()
        c.emit("cmp %s, %s" % (r.choice(c.regs), self.imm()))
        c.emit("j%s %s" % (r.choice(["e", "ne", "b", "ae", "l", "g", "s", "ns", "p", "o"]), lab_else))
        c.clean = True
        c.in_branch += 1
        h0 = c.h
        pushed = None
        if r.random() < 0.3:                  # a register saved on this path only
            pushed = r.choice(["ebx", "esi", "edi"])
            c.emit("push %s" % pushed)
            c.h += 4
            c.emit("mov %s, %s" % (pushed, self.imm()))
        self.body(c, depth - 1, r.randrange(1, 4))
        if pushed:
            c.emit("pop %s" % pushed)
            c.h -= 4
        assert c.h == h0
        cl1 = c.clean
        if r.random() < 0.6:
            c.emit("jmp %s" % lab_end)
            c.label(lab_else)
            c.clean = True
            self.body(c, depth - 1, r.randrange(1, 3))
            assert c.h == h0
            c.clean = c.clean and cl1
            c.label(lab_end)
        else:
            c.label(lab_else)
            c.clean = cl1                     # the jump came with the cmp's flags
        c.in_branch -= 1

    def st_ptr_loop(self, c, depth):
        """A loop that hands a callee reached through a register the address
        of its local on every pass (a state machine's steps), then maybe more."""
        cands = [f for f in self.callees(c) if f.ptr != "none" and f is not c.fn]
        if not cands or c.fn.simple or self.direct_only or c.loop_depth >= len(c.ctrs):
            return self.st_loop(c, depth)
        pushed = [f for f in cands if f.ptr == "stack"]
        g = self.r.choice(pushed or cands)
        c.emit("; a loop handing the address of a local to a callee through a register")

        def body():
            self.emit_call(c, g, indirect=True)
            if self.r.random() < 0.5:
                self.body(c, depth - 1, 1)
        self.st_loop(c, depth, body)

    def st_loop(self, c, depth, body=None):
        if c.loop_depth >= len(c.ctrs):
            return self.st_loop_insn(c)
        ctr = c.ctrs[c.loop_depth]
        n = self.r.randrange(1, 4)
        lab = c.new_label()
        c.emit("mov dword %s, %d" % (c.at(ctr), n))
        c.label(lab)
        c.loop_depth += 1
        c.in_branch += 1
        before = c.cost
        h0 = c.h
        if body:
            body()
        else:
            self.body(c, depth - 1, self.r.randrange(1, 4))
        assert c.h == h0
        c.in_branch -= 1
        c.loop_depth -= 1
        c.cost = before + (c.cost - before) * n
        c.emit("dec dword %s" % c.at(ctr))
        c.emit("jnz %s" % lab)
        c.clean = True

    # ---- calls -----------------------------------------------------------------------------

    def callees(self, c):
        """Functions this one may call: later ones (and itself when recursive),
        within the cost left."""
        out = []
        for f in self.fns:
            if f.idx <= c.fn.idx:
                continue
            if f.ptr != "none" and (c.fn.simple or not c.ptr_targets()):
                continue
            if c.fn.simple and f.returns_ptr:
                continue
            if f.role == "user":
                continue                      # only right after a store into gptr
            if f is not c.fn and c.cost + f.cost > COST_CAP:
                continue
            out.append(f)
        return out

    def pick_ptr(self, c):
        """Half the time the local next to a saved register's word, which the
        callee may then overwrite."""
        ts = c.ptr_targets()
        near = [t for t in ts if c.words.get(t - 4) == "saved"]
        return self.r.choice(near if near and self.r.random() < 0.5 else ts)

    def st_call(self, c, depth, force_release=False, target=None):
        r = self.r
        cands = self.callees(c) if target is None else [target]
        if not cands:
            return self.st_arith(c)
        g = target or r.choice(cands)
        self.emit_call(c, g, force_release)

    def emit_call(self, c, g, force_release=False, depth_value=None, indirect=False):
        r = self.r
        p = self.pick_ptr(c) if g.ptr != "none" else None
        for reg in ("eax", "ebx", "esi", "edi"):
            if r.random() < 0.3:
                c.emit("mov %s, %s" % (reg, self.imm()))
        h0 = c.h
        gcc_style = r.random() < 0.25 and g.nargs > 0
        if gcc_style:
            c.emit("lea esp, [esp-%d]" % (4 * g.nargs))
            c.h += 4 * g.nargs
            for j in range(g.nargs):
                if j == 0 and g.ptr == "stack":
                    c.emit("lea ecx, %s" % c.at(p))
                    c.emit("mov [esp], ecx")
                else:
                    c.emit("mov dword [esp+%d], %s" % (4 * j, self.imm()))
        else:
            for j in reversed(range(g.nargs)):
                if j == 0 and g.ptr == "stack":
                    c.emit("lea ecx, %s" % c.at(p))
                    c.emit("push ecx")
                else:
                    src = r.choice(["dword " + self.imm(), r.choice(c.regs)] +
                                   (["dword " + c.at(r.choice(c.data))] if c.data else []))
                    c.emit("push %s" % src)
                c.h += 4
        if g.ptr in REG_PTRS:
            c.emit("lea %s, %s" % (g.ptr, c.at(p)))
        if g.recursive:
            c.emit("mov ecx, %d" % (depth_value if depth_value is not None else r.randrange(0, 3)))
        c.make_clean()
        how = r.random()
        table = [f for f in self.fns if f.lines and f.sig() == g.sig() and f.ptr == "none" and f.role == "normal"
                 and not f.recursive and f.idx > c.fn.idx and c.cost + f.cost <= COST_CAP]
        if indirect:
            how = 0.2                          # through a register
        if c.fn.simple or self.direct_only:
            how = 1.0
        if how < 0.15 and g in table:
            size = 1
            while size < len(table):
                size *= 2
            name = "tab%d" % len(self.site_tables)
            self.site_tables.append((name, [table[i % len(table)].name for i in range(size)]))
            c.emit("mov ebx, %s" % self.imm())
            c.emit("and ebx, %d" % (size - 1))
            c.make_clean()
            c.emit("call [%s+ebx*4]" % name)
            flag_out = all(f.flag_out for f in table)
            c.cost += max(f.cost for f in table) + 10
        elif how < 0.3:
            c.emit("mov ebx, %s" % g.name)
            c.emit("call ebx")
            flag_out = g.flag_out
            c.cost += g.cost + 10
        else:
            c.emit("call %s" % g.name)
            flag_out = g.flag_out
            c.cost += g.cost + 10
        c.clean = flag_out
        if g.ptr == "stack" and self.precise_style and not g.callee_release:
            c.emit("mov dword [esp], 0")       # the address cleared before its word is released
        if g.callee_release:
            c.h -= 4 * g.nargs
        elif g.nargs:
            if r.random() < 0.3:               # an argument word read back before the release
                c.emit("mov ecx, [esp]")
                c.emit("add %s, ecx" % (c.at(c.acc) if c.acc is not None else "esi"))
                c.clean = True
            k = r.randrange(4)
            can_leave = (not force_release and c.in_branch == 0 and c.fn.frame not in ("none", "align")
                         and not c.is_run)
            if k == 0 and can_leave:
                c.unreleased += 4 * g.nargs   # left for the epilogue to release
            elif k == 1:
                c.emit("add esp, %d" % (4 * g.nargs))
                c.dirty()
                c.h -= 4 * g.nargs
            elif k == 2:
                for _ in range(g.nargs):
                    c.emit("pop %s" % r.choice(["ecx", "edx"]))
                c.h -= 4 * g.nargs
            else:
                c.emit("lea esp, [esp+%d]" % (4 * g.nargs))
                c.h -= 4 * g.nargs
        if g.returns_ptr:                     # the address handed back, written through
            c.emit("mov %s [eax+%d], %s" % r.choice([("dword", 0, "ebx"), ("dword", 4, "esi"), ("byte", 5, "bl"),
                                                     ("word", 2, "si"), ("dword", 2, "edi")]))
            c.emit("mov eax, [eax]")
        self.consume_flags(c)
        if c.acc is not None:
            c.emit("%s %s, eax" % (r.choice(["add", "xor", "sub"]), c.at(c.acc)))
            c.clean = True
        if c.unreleased == 0:
            assert c.h == h0, (c.h, h0)

    def consume_flags(self, c):
        if not c.clean or c.acc is None:
            return
        r = self.r
        k = r.randrange(8)
        acc = c.at(c.acc)
        if k == 0:
            c.emit("adc dword %s, 0" % acc)
        elif k == 1:
            c.emit("sbb ecx, ecx")
            c.emit("xor %s, ecx" % acc)
        elif k == 2:
            c.emit("set%s cl" % r.choice(["c", "z", "o", "s", "p", "be", "l"]))
            c.emit("movzx ecx, cl")
            c.emit("add %s, ecx" % acc)
        elif k == 3:
            lab = c.new_label()
            c.emit("j%s %s" % (r.choice(["c", "nc", "z", "nz", "o", "s", "p"]), lab))
            c.emit("inc dword %s" % acc)
            c.label(lab)
        elif k == 4:
            c.emit("mov ecx, %s" % self.imm())
            c.emit("cmov%s eax, ecx" % r.choice(["c", "nc", "z", "a", "ge"]))
        elif k == 5:
            c.emit("pushfd")
            c.emit("pop ecx")
            c.emit("and ecx, 0x%x" % FLAG_MASK)
            c.emit("add %s, ecx" % acc)
        elif k == 6:
            c.emit("rcl eax, 1")
        c.clean = True

    def st_self_call(self, c):
        """The recursive call, taken while the depth left is not zero."""
        lab = c.new_label()
        c.emit("mov ecx, %s" % c.at(c.dslot))
        c.emit("test ecx, ecx")
        c.emit("jz %s" % lab)
        c.in_branch += 1
        g = c.fn
        h0 = c.h
        for j in reversed(range(g.nargs)):
            if j == 0 and g.ptr == "stack":
                c.emit("push dword %s" % c.arg(0))   # its own pointer handed on
            else:
                c.emit("push dword %s" % self.imm())
            c.h += 4
        if g.ptr in REG_PTRS:
            c.emit("mov %s, %s" % (g.ptr, c.at(c.pslot)))
        c.emit("mov ecx, %s" % c.at(c.dslot))
        c.emit("dec ecx")
        c.emit("call %s" % g.name)
        if g.ptr == "stack" and self.precise_style and not g.callee_release:
            c.emit("mov dword [esp], 0")
        if not g.callee_release and g.nargs:
            c.emit("lea esp, [esp+%d]" % (4 * g.nargs))
        c.h = h0
        c.clean = g.flag_out
        self.consume_flags(c)
        c.emit("add %s, eax" % c.at(c.acc))
        c.clean = True
        c.in_branch -= 1
        c.label(lab)
        c.self_calls += 1

    def st_publish(self, c):
        """An address of a local stored in gptr (by this function or by a
        callee that keeps it), then a callee that writes through gptr."""
        users = [f for f in self.fns if f.role == "user" and f.idx > c.fn.idx]
        pubs = [f for f in self.fns if f.role == "pub" and f.idx > c.fn.idx]
        targets = c.ptr_targets()
        if not users or not targets:
            return self.st_local(c)
        r = self.r
        if pubs and r.random() < 0.6:
            self.emit_call(c, r.choice(pubs), force_release=True)
        else:
            c.emit("lea ecx, %s" % c.at(r.choice(targets)))
            c.emit("mov [gptr], ecx")
        self.emit_call(c, r.choice(users), force_release=True)

    def st_ptr_use(self, c):
        """What a function handed an address does with it."""
        r = self.r
        fn = c.fn
        if fn.ptr == "none":
            return self.st_local(c)
        src = c.at(c.pslot) if fn.ptr in REG_PTRS else c.arg(0)
        k = r.choice([0, 1, 5]) if self.precise_style else r.randrange(6)
        c.emit("mov ecx, %s" % src)
        if k == 0:
            w, off = r.choice([("dword", 0), ("dword", 4), ("dword", 4), ("dword", 2), ("word", 6), ("byte", 7),
                               ("byte", 0)])
            c.emit("mov %s [ecx+%d], %s" % (w, off, {"dword": "ebx", "word": "bx", "byte": "bl"}[w]))
        elif k == 1:
            c.emit("add eax, [ecx+%d]" % r.choice([0, 4]))
            c.clean = True
        elif k == 2 and c.ptr_targets():      # its own local or the word handed, chosen by CMOV
            c.emit("lea edx, %s" % c.at(r.choice(c.ptr_targets())))
            c.emit("cmp ebx, %s" % self.imm())
            c.emit("cmov%s ecx, edx" % r.choice(["b", "a", "e", "ne"]))
            c.emit("mov dword [ecx+4], esi")
            c.clean = True
        elif k == 3:
            c.emit("mov edi, ecx")
            c.emit("mov eax, %s" % self.imm())
            c.emit("mov ecx, 2")
            c.emit("rep stosd")
        elif k == 4:
            c.emit("xchg ecx, eax")
            c.emit("inc dword [eax+4]")
            c.emit("xchg ecx, eax")
            c.clean = True
        else:
            c.emit("sub dword [ecx], %s" % self.imm())
            c.clean = True
        self.mark_addr_regs(c)

    def st_pass_ptr(self, c, depth):
        """Its own pointer handed on to a callee that takes one."""
        fn = c.fn
        cands = [f for f in self.callees(c) if f.ptr != "none" and f is not fn and f.role != "pub"]
        if fn.ptr == "none" or not cands:
            return self.st_call(c, depth)
        g = self.r.choice(cands)
        h0 = c.h
        for j in reversed(range(g.nargs)):
            if j == 0 and g.ptr == "stack":
                c.emit("push dword %s" % (c.at(c.pslot) if fn.ptr in REG_PTRS else c.arg(0)))
            else:
                c.emit("push dword %s" % self.imm())
            c.h += 4
        if g.ptr in REG_PTRS:
            c.emit("mov %s, %s" % (g.ptr, c.at(c.pslot) if fn.ptr in REG_PTRS else c.arg(0)))
        if g.recursive:
            c.emit("mov ecx, 1")
        c.make_clean()
        c.emit("call %s" % g.name)
        c.cost += g.cost + 10
        if g.ptr == "stack" and self.precise_style and not g.callee_release:
            c.emit("mov dword [esp], 0")
        if not g.callee_release and g.nargs:
            c.emit("lea esp, [esp+%d]" % (4 * g.nargs))
        c.h = h0
        c.clean = g.flag_out
        if g.returns_ptr:
            c.emit("mov eax, [eax+4]")
        self.consume_flags(c)
        c.emit("xor %s, eax" % c.at(c.acc))
        c.clean = True

    # ---- bodies ------------------------------------------------------------------------------

    def body(self, c, depth, n):
        r = self.r
        if c.fn.simple:
            return self.body_simple(c, depth, n)
        for _ in range(n):
            k = r.random()
            if depth <= 0:
                k = r.random() * 0.5
            precise, self_call = self.precise_style, self.may_call_self(c)
            self.pick(k, [
                (0.12, True, lambda: self.st_arith(c)),
                (0.22, True, lambda: self.st_local(c)),
                (0.27, True, lambda: self.st_flags_saved(c)),
                (0.31, True, lambda: self.st_fold_flags(c)),
                (0.36, True, lambda: self.st_push_pop(c)),
                (0.41, True, lambda: self.st_ptr_use(c)),
                (0.50, precise, lambda: self.st_ptr_use(c)),
                (0.46, True, lambda: self.st_addr_regs(c)),
                (0.50, True, lambda: self.st_string(c)),
                (0.70, True, lambda: self.st_call(c, depth)),
                (0.76, True, lambda: self.st_if(c, depth)),
                (0.78, True, lambda: self.st_loop(c, depth)),
                (0.82, True, lambda: self.st_ptr_loop(c, depth)),
                (0.86, True, lambda: self.st_esp_moved(c, depth)),
                (0.91, not precise, lambda: self.st_publish(c)),
                (0.91, True, lambda: self.st_call(c, depth)),
                (0.95, True, lambda: self.st_pass_ptr(c, depth)),
                (2.0, self_call, lambda: self.st_self_call(c)),
            ], lambda: self.st_loop_insn(c))

    def may_call_self(self, c):
        return c.fn.recursive and c.in_branch == 0 and c.self_calls < 2

    @staticmethod
    def pick(k, choices, otherwise):
        """The first statement whose bound lies above k and whose condition
        holds; otherwise the last one."""
        for bound, ok, emit in choices:
            if k < bound and ok:
                return emit()
        return otherwise()

    # ---- functions ----------------------------------------------------------------------------

    def shape(self, f):
        r = self.r
        f.nargs = r.choice([0, 0, 1, 1, 2, 3])
        f.callee_release = f.nargs > 0 and r.random() < 0.4
        k = r.random()
        if k < 0.12:
            f.role = "pub"
        elif k < 0.22:
            f.role = "user"
        if f.role == "pub" or r.random() < 0.3:
            f.ptr = r.choice(REG_PTRS + ("stack", "stack") if f.nargs and (self.precise_style or not self.direct_only)
                             else REG_PTRS)
        f.returns_ptr = f.ptr != "none" and f.role == "normal" and r.random() < 0.3
        f.recursive = f.role == "normal" and r.random() < 0.15
        f.simple = f.ptr == "none" and f.role == "normal" and r.random() < 0.4
        f.quiet = f.ptr == "none" and f.role == "normal" and not f.recursive and r.random() < 0.12
        f.frame = r.choice(["none", "none", "ebp", "ebp", "enter", "enter1", "late", "align"])
        f.saved = r.sample(["ebx", "esi", "edi"], r.randrange(0, 4))
        if f.frame == "none" and r.random() < 0.3:
            f.saved.insert(r.randrange(len(f.saved) + 1), "ebp")

    def quiet_function(self, f):
        """A leaf that writes no flag: the caller's flags pass through it to
        the caller's reads after the call."""
        r = self.r
        c = Ctx(self, f)
        c.label(f.name)
        if f.frame != "none":
            c.emit("push ebp")
            c.emit("mov ebp, esp")
            c.h = c.ebp_h = 4
        for s in f.saved:
            if s != "ebp" or f.frame == "none":
                c.emit("push %s" % s)
                c.h += 4
        nloc = r.randrange(1, 4)
        c.emit("lea esp, [esp-%d]" % (4 * nloc))
        c.h += 4 * nloc
        locs = [c.h - 4 * i for i in range(nloc)]
        for hh in locs:
            c.emit("mov dword %s, %s" % (c.at(hh), r.choice(["eax", "ecx", "edx", self.imm()])))
        regs = ["eax", "ebx", "ecx", "edx", "esi", "edi"]
        for _ in range(r.randrange(2, 8)):
            a, b = r.choice(regs), r.choice(regs)
            k = r.randrange(8)
            if k == 0:
                c.emit("mov %s, %s" % (a, c.at(r.choice(locs))))
            elif k == 1:
                c.emit("mov %s, %s" % (c.at(r.choice(locs)), a))
            elif k == 2:
                c.emit("lea %s, [%s+%s*%d+%d]" % (a, a, b, r.choice([1, 2, 4]), r.randrange(-50, 50)))
            elif k == 3:
                c.emit("xchg %s, %s" % (a, b))
            elif k == 4:
                c.emit(r.choice(["not %s", "bswap %s"]) % a)
            elif k == 5 and f.nargs:
                c.emit("mov %s, %s" % (a, c.arg(r.randrange(f.nargs))))
            elif k == 6:
                c.emit("push %s" % a)
                c.emit("pop %s" % b)
            else:
                c.emit("movzx %s, byte %s" % (a, c.at(r.choice(locs), r.randrange(4))))
        c.emit("mov eax, %s" % c.at(locs[0]))
        for hh in locs[1:]:
            c.emit("mov ecx, %s" % c.at(hh))
            c.emit("lea eax, [eax+ecx*2+%d]" % r.randrange(1, 99))
        c.emit("mov [gmem+%d], eax" % (4 * r.randrange(GMEM_WORDS)))
        c.emit("lea esp, [esp+%d]" % (4 * nloc))
        for s in reversed(f.saved):
            if s != "ebp" or f.frame == "none":
                c.emit("pop %s" % s)
        if f.frame != "none":
            c.emit("pop ebp")
        c.emit("ret %d" % (4 * f.nargs) if f.callee_release else "ret")
        f.lines = c.lines
        f.flag_out = True
        f.cost = len(c.lines) + 10

    def function(self, f):
        r = self.r
        if f.quiet:
            return self.quiet_function(f)
        c = Ctx(self, f)
        c.self_calls = 0
        nd = r.randrange(0, 6) if f.role == "normal" else r.randrange(0, 3)
        nspecial = ["acc"] + ["ctr"] * r.randrange(0, 3)
        if f.recursive:
            nspecial.append("dslot")
        if f.ptr in REG_PTRS:
            nspecial.append("pslot")
        if r.random() < 0.5:
            nspecial.append("aslot")
        nloc = nd + len(nspecial)
        lines = c.lines
        c.label(f.name)
        # the prologue
        def push_saved():
            for s in f.saved:
                c.emit("push %s" % s)
                c.h += 4
                c.words[c.h] = "savedebp" if s == "ebp" else "saved"

        def alloc_locals():
            start = c.h
            if nloc:
                if r.random() < 0.2 and nloc <= 3:
                    for _ in range(nloc):
                        c.emit("push dword 0")
                else:
                    if r.random() < 0.5:
                        c.emit("sub esp, %d" % (4 * nloc))
                        c.dirty()
                    else:
                        c.emit("lea esp, [esp-%d]" % (4 * nloc))
            c.h += 4 * nloc
            hs = [start + 4 * (i + 1) for i in range(nloc)]
            c.data = hs[:nd]
            for hh in c.data:
                c.words[hh] = "data"
            for hh, kind in zip(hs[nd:], nspecial):
                c.words[hh] = kind
                if kind == "ctr":
                    c.ctrs.append(hh)
                elif kind == "acc":
                    c.acc = hh
                elif kind == "dslot":
                    c.dslot = hh
                elif kind == "pslot":
                    c.pslot = hh
                elif kind == "aslot":
                    c.aslot = hh

        if f.frame == "none":
            push_saved()
            alloc_locals()
        elif f.frame == "ebp":
            c.emit("push ebp")
            c.emit("mov ebp, esp")
            c.h = 4
            c.ebp_h = 4
            c.words[4] = "savedebp"
            push_saved()
            alloc_locals()
        elif f.frame == "align":
            c.emit("push ebp")
            c.emit("mov ebp, esp")
            c.emit("and esp, -%d" % r.choice([8, 16, 32]))
            c.dirty()
            c.h = 4
            c.words[4] = "savedebp"
            c.align = True
            push_saved()
            alloc_locals()
        else:
            if f.frame in ("enter", "enter1"):
                level = 1 if f.frame == "enter1" else 0
                c.emit("enter %d, %d" % (4 * nloc, level))
                c.h = 4 + 4 * level
                c.words[4] = "savedebp"
                if level:
                    c.words[8] = "display"    # the frame pointer ENTER pushes
                c.ebp_h = 4
                nl = nloc
                # alloc_locals without the instruction
                saved_sub = c.emit
                c.emit = lambda s: None
                alloc_locals()
                c.emit = saved_sub
            else:
                c.emit("push ebp")
                c.emit("mov ebp, esp")
                c.h = 4
                c.words[4] = "savedebp"
                c.ebp_h = 4
                alloc_locals()
            push_saved()
        if "ebp" not in f.saved:
            c.regs = list(DATA_REGS)
        else:
            c.regs = DATA_REGS + ["ebp"]
        if f.ptr in REG_PTRS:
            c.emit("mov %s, %s" % (c.at(c.pslot), f.ptr))
        if f.recursive:
            c.emit("mov %s, ecx" % c.at(c.dslot))
        # every local written before anything reads it
        for hh in c.data:
            c.emit("mov dword %s, %s" % (c.at(hh), r.choice(["eax", "ebx", "ecx", "esi", self.imm()])))
        for hh in c.ctrs:
            c.emit("mov dword %s, 0" % c.at(hh))
        if c.aslot is not None:
            c.emit("mov dword %s, 0" % c.at(c.aslot))
        c.emit("mov dword %s, %s" % (c.at(c.acc), self.imm()))
        for j in range(f.nargs):
            if j == 0 and f.ptr == "stack":
                continue
            if r.random() < 0.7:
                c.emit("mov ecx, %s" % c.arg(j))
                c.emit("xor %s, ecx" % c.at(c.acc))
                c.clean = True
            if r.random() < 0.15:             # its own argument word written
                c.emit("mov dword %s, %s" % (c.arg(j), self.imm()))
        if r.random() < 0.2 and c.clean:      # flags read at entry: the caller's
            c.emit("adc %s, eax" % c.at(c.acc))
        # the body
        if f.role == "user":
            c.emit("mov ecx, [gptr]")
            c.emit("mov %s" % r.choice(["dword [ecx], eax", "dword [ecx+4], ebx", "byte [ecx+5], al",
                                           "word [ecx+2], si"]))
            c.emit("add eax, [ecx+%d]" % r.choice([0, 4]))
            self.body_plain(c, r.randrange(0, 3))
        elif f.role == "pub":
            self.body_plain(c, r.randrange(0, 3))
            src = c.at(c.pslot) if f.ptr in REG_PTRS else c.arg(0)
            c.emit("mov ecx, %s" % src)
            c.emit("mov [gptr], ecx")
            if r.random() < 0.5:
                c.emit("mov dword [ecx+4], %s" % self.imm())
        else:
            self.body(c, 3, r.randrange(2, 9))
        # fold: the locals into eax, a scratch word written
        c.emit("mov eax, %s" % c.at(c.acc))
        for hh in c.data:
            c.emit("%s eax, %s" % (r.choice(["add", "xor", "sub"]), c.at(hh)))
            if r.random() < 0.3:
                c.emit("rol eax, 1")
        c.emit("mov [gmem+%d], eax" % (4 * r.randrange(GMEM_WORDS)))
        k = r.randrange(4)
        if k == 0:
            c.emit("cmp eax, %s" % self.imm())
        elif k == 1:
            c.emit("add eax, %s" % self.imm())
        elif k == 2:
            c.emit("neg eax")
        else:
            c.emit("sub eax, ebx")
        c.clean = True
        if f.returns_ptr:
            c.emit("mov eax, %s" % (c.at(c.pslot) if f.ptr in REG_PTRS else c.arg(0)))
        self.epilogue(c, nloc)
        f.lines = c.lines
        f.cost = c.cost + 40 + len(c.lines)
        if f.recursive:
            f.cost = f.cost * (1 << (2 * min(c.self_calls, 2)))

    def body_simple(self, c, depth, n):
        """Only what lets a function keep its words in host variables: 32-bit
        accesses of its frame through esp and ebp, direct calls of functions
        that take no address, pushes and pops, conditions and loops."""
        r = self.r
        for _ in range(n):
            k = r.random()
            if depth <= 0:
                k = r.random() * 0.45
            self.pick(k, [
                (0.15, True, lambda: self.st_arith(c)),
                (0.3, True, lambda: self.st_local32(c)),
                (0.35, True, lambda: self.st_flags_saved(c)),
                (0.4, True, lambda: self.st_fold_flags(c)),
                (0.45, True, lambda: self.st_push_pop(c)),
                (0.7, True, lambda: self.st_call(c, depth)),
                (0.8, True, lambda: self.st_if(c, depth)),
                (0.9, True, lambda: self.st_loop(c, depth)),
                (0.95, True, lambda: self.st_esp_moved(c, depth)),
                (2.0, self.may_call_self(c), lambda: self.st_self_call(c)),
            ], lambda: self.st_local32(c))

    def st_local32(self, c):
        if not c.data:
            return self.st_arith(c)
        r = self.r
        h = r.choice(c.data)
        k = r.randrange(5)
        reg = r.choice(c.regs)
        if k == 0:
            c.emit("mov %s, %s" % (c.at(h), reg))
        elif k == 1:
            c.emit("mov %s, %s" % (reg, c.at(h)))
        elif k == 2:
            c.emit("%s %s, %s" % (r.choice(["add", "sub", "xor", "adc" if c.clean else "or"]), c.at(h), reg))
            c.clean = True
        elif k == 3:
            c.emit("%s dword %s" % (r.choice(["inc", "dec", "neg", "not"]), c.at(h)))
            c.clean = True
        else:
            c.emit("cmp %s, %s" % (reg, c.at(h)))
            c.clean = True

    def body_plain(self, c, n):
        for _ in range(n):
            self.r.choice([self.st_arith, self.st_local, self.st_flags_saved])(c)

    def epilogue(self, c, nloc):
        r = self.r
        f = c.fn
        ret = "ret %d" % (4 * f.nargs) if f.callee_release else "ret"
        ns = len(f.saved)
        order = list(reversed(f.saved))
        if r.random() < 0.2 and "ebp" not in order:   # the saved words popped into each other
            r.shuffle(order)
        pops = ["pop %s" % s for s in order]
        tail = self.tail_target(c)
        if f.frame == "align":
            c.emit("lea esp, [esp+%d]" % (4 * nloc))
            for p in pops:
                c.emit(p)
            c.lines += ["    " + x for x in r.choice([["leave"], ["mov esp, ebp", "pop ebp"]])]
            c.h = 0
        elif f.frame == "none":
            total = 4 * nloc + c.unreleased
            if total:
                if r.random() < 0.5:
                    c.emit("add esp, %d" % total)
                    c.dirty()
                else:
                    c.emit("lea esp, [esp+%d]" % total)
            for p in pops:
                c.emit(p)
            c.h = 0
        else:
            if f.frame == "ebp":
                below = 4 * ns
                seq = pops + (["leave"] if r.random() < 0.5 else ["mov esp, ebp", "pop ebp"]) if ns == 0 else pops + ["pop ebp"]
            else:
                below = 4 * (ns + nloc) + (4 if f.frame == "enter1" else 0)
                seq = pops + (["leave"] if r.random() < 0.6 else ["mov esp, ebp", "pop ebp"])
            key = "epi_%s_%d_%s_%s" % (f.frame, below, "_".join(f.saved) or "x", ret.replace(" ", ""))
            lines = ["    lea esp, [ebp-%d]" % below] if below or ns else []
            if ns == 0 and f.frame == "ebp":
                lines = []
            lines += ["    " + s for s in seq]
            if not tail and r.random() < 0.4:     # the epilogue shared by functions of this frame
                if key not in self.epilogues:
                    self.epilogues[key] = [key + ":"] + lines + ["    " + ret]
                c.emit("jmp %s" % key)
                f.flag_out = c.clean
                return
            c.lines += lines
            c.h = 0
        if tail:
            g, cond = tail
            if not c.clean:
                c.make_clean()
            if g.recursive:                       # the depth it recurses to, on either jump
                c.emit("mov ecx, 1")
            if cond:
                c.emit("cmp eax, %s" % self.imm())
                c.emit("j%s %s" % (r.choice(["b", "ae", "e", "ne", "s"]), g.name))
                c.emit(ret)
                c.fn.flag_out = c.clean and g.flag_out
            else:
                c.emit("jmp %s" % g.name)
                c.fn.flag_out = g.flag_out
            c.cost += g.cost
        else:
            c.emit(ret)
            c.fn.flag_out = c.clean

    def tail_target(self, c):
        f = c.fn
        if f.role != "normal" or f.ptr != "none" or f.simple or self.r.random() > 0.2:
            return None
        cands = [g for g in self.fns if g.idx > f.idx and g.sig() == f.sig() and g.ptr == "none"
                 and g.role == "normal" and c.cost + g.cost < COST_CAP]
        if not cands:
            return None
        return (self.r.choice(cands), self.r.random() < 0.4)

    # ---- the program ----------------------------------------------------------------------------

    def program(self):
        r = self.r
        n = r.randrange(5, 13)
        # a third of the programs call only directly and hand addresses only
        # in edx, so that fewer functions fall back, those that do make no
        # computed transfer, and the others may keep words in host variables
        self.direct_only = r.random() < 0.35
        # and of those, most hand out no address at all: every function may then keep words
        slots = self.direct_only and r.random() < 0.5
        # the others hand addresses but keep their summaries precise: no string
        # store, no address stored or published, an address argument cleared
        # before its word is released
        self.precise_style = self.direct_only and not slots
        self.fns = [Fn(i) for i in range(n)]
        for f in self.fns:
            self.shape(f)
            if slots:
                f.simple, f.ptr, f.role, f.returns_ptr = True, "none", "normal", False
                if f.frame in ("enter", "enter1"):   # ebp set by ENTER is not followed as a height
                    f.frame = "ebp"
        # at least one of each helper role late in the order, so that callers find them
        for f in self.fns:
            if self.precise_style and f.role != "normal":
                f.role, f.ptr = "normal", "none"
            if self.precise_style and f.ptr == "stack":
                f.callee_release = False
        if n >= 4 and not slots and not self.precise_style:
            for f in self.fns[-2:]:
                f.quiet = f.simple = False
            self.fns[-1].role = "user"
            if self.fns[-1].ptr == "none":
                pass
            self.fns[-1].returns_ptr = False
            self.fns[-1].recursive = False
            self.fns[-2].role = "pub"
            self.fns[-2].ptr = self.fns[-2].ptr if self.fns[-2].ptr != "none" else "edx"
            self.fns[-2].returns_ptr = False
            self.fns[-2].recursive = False
        for f in self.fns:
            if f.role == "user":
                f.ptr = "none"
        for f in reversed(self.fns):        # callees first
            self.function(f)
        return self.run_body()

    def run_body(self):
        r = self.r
        f = Fn(-1)
        f.name = "run"
        f.frame = "none"
        c = Ctx(self, f, is_run=True)
        c.self_calls = 0
        out = []
        # run's own locals: targets for addresses handed to the functions
        nloc = 6
        c.emit("push ebx")
        c.emit("push esi")
        c.emit("push edi")
        c.emit("push ebp")
        c.h = 16
        for hh in (4, 8, 12, 16):
            c.words[hh] = "runsaved"
        c.emit("sub esp, %d" % (4 * nloc))
        c.h += 4 * nloc
        c.data = [16 + 4 * (i + 1) for i in range(nloc)]
        for hh in c.data:
            c.words[hh] = "data"
        c.emit("cld")
        for hh in c.data:
            c.emit("mov dword %s, %s" % (c.at(hh), self.imm()))
        results = 0
        ncalls = r.randrange(4, 9)
        top = [g for g in self.fns if g.role != "user"]
        for i in range(ncalls):
            for reg in ["eax", "ebx", "ecx", "edx", "esi", "edi", "ebp"]:
                c.emit("mov %s, %s" % (reg, self.imm()))
            c.emit("cmp eax, %s" % self.imm())
            c.clean = True
            g = r.choice(top[: max(2, len(top) // 2)] if r.random() < 0.7 else top)
            if g.role == "pub":
                self.emit_call(c, g, force_release=True)
                users = [u for u in self.fns if u.role == "user"]
                if users:
                    self.emit_call(c, r.choice(users), force_release=True)
            else:
                self.emit_call(c, g, force_release=True)
            assert c.h == 16 + 4 * nloc
            clean = c.clean
            for reg in ["eax", "ebx", "ecx", "edx", "esi", "edi", "ebp"]:
                c.emit("mov [results+%d], %s" % (4 * results, reg))
                results += 1
            if clean:
                c.emit("pushfd")
                c.emit("pop ecx")
                c.emit("and ecx, 0x%x" % FLAG_MASK)
                c.emit("mov [results+%d], ecx" % (4 * results))
                results += 1
        for i in range(GMEM_WORDS):
            c.emit("mov ecx, [gmem+%d]" % (4 * i))
            c.emit("mov [results+%d], ecx" % (4 * results))
            results += 1
        for hh in c.data:
            c.emit("mov ecx, %s" % c.at(hh))
            c.emit("mov [results+%d], ecx" % (4 * results))
            results += 1
        c.emit("add esp, %d" % (4 * nloc))
        c.emit("mov eax, results")
        c.emit("pop ebp")
        c.emit("pop edi")
        c.emit("pop esi")
        c.emit("pop ebx")
        c.emit("ret")
        return c.lines, results

    def text(self):
        run_lines, words = self.program()
        out = ["; words %d" % words,
               "; generated by tools/transfuzz/gen_asm.py, seed %d" % self.seed,
               "bits 32", "", "section .bss", "results: resd %d" % words,
               "gmem: resd %d" % GMEM_WORDS, "gptr: resd 1", "",
               "section .data"]
        for name, entries in self.site_tables:
            out.append("%s: dd %s" % (name, ", ".join(entries)))
        out += ["", "section .text", "global run", ""]
        out += ["run:"] + run_lines + [""]
        for f in self.fns:
            out += f.lines + [""]
        for key in sorted(self.epilogues):
            out += self.epilogues[key] + [""]
        return "\n".join(out) + "\n", words


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("seed", type=int)
    ap.add_argument("-o", "--out")
    a = ap.parse_args()
    text, _ = Gen(a.seed).text()
    if a.out:
        with open(a.out, "w") as fh:
            fh.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
