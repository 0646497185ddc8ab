/* emit_x87.cpp: C++ text of the x87 instructions (opcodes D8h-DFh).
 *
 * The instructions are decoded from their opcode byte and ModRM fields as the
 * architecture lays them out.  The generated statements work on the slots of
 * cpu through the helpers of x87.h; of the guest's control word only the
 * rounding mode of the integer results (FIST, FISTP, FBSTP, FRNDINT) is
 * applied, inside those helpers.  Instructions that are not carried out return
 * false, and the caller emits the unimplemented trap with their text. */
#include "translator.h"

#include <cstdarg>
#include <cstdio>


// Collects the generated C++ text; each line() call appends one statement line, indented by four
// spaces and ended with a newline, to the string that out points to.
struct x87_out {
    std::string *out;
    void line(const std::string &s) { *out += "    " + s + "\n"; }
};

bool x87_insn(const xl_insn &in)
{
    // Accepts only decoded one-byte-map opcodes D8h through DFh: masking with F8h clears the low
    // three bits, so DDh & F8h gives D8h and passes, while E0h & F8h stays E0h and is rejected.
    return in.ok && in.zi.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && (in.zi.opcode & 0xF8) == 0xD8;
}

/* ST(i) as an lvalue and the slot pointer. */
static std::string st(int i) { return xl_fmt("(*xl_st(%d))", i); }

/* d op s for the eight arithmetic row entries (2 and 3 are the compares). */
static std::string arith_expr(int k, const std::string &d, const std::string &s)
{
    // k is the ModRM reg field of an arithmetic row; rows 5 and 7 put the source first, so with d
    // = ST(0) and s = 2.0, row 5 gives 2.0 - ST(0).
    switch (k) {
    case 0: return d + " + " + s;
    case 1: return d + " * " + s;
    case 4: return d + " - " + s;
    case 5: return s + " - " + d;
    case 6: return d + " / " + s;
    default: return s + " / " + d;
    }
}

/* One arithmetic or compare row entry with destination d (an ST slot) and
 * source s (a value); pops afterwards when asked. */
static void arith_row(x87_out &o, int k, const std::string &d, const std::string &s, bool pop)
{
    // Rows 2 and 3 compare without writing d; row 3 is the popping compare, so it forces a pop
    // even when the caller passed pop as false.
    if (k == 2 || k == 3) {
        o.line(xl_fmt("xl_fcom(%s, %s);", d.c_str(), s.c_str()));
        if (k == 3)
            pop = true;
    } else {
        // The source is evaluated into the local s before d is assigned; for k = 5, d = ST(0) and
        // s = xl_ld32(M + a) this emits "{ f80 s = xl_ld32(M + a); (*xl_st(0)) = s - (*xl_st(0));
        // }".
        o.line(xl_fmt("{ f80 s = %s; %s = %s; }", s.c_str(), d.c_str(), arith_expr(k, d, "s").c_str()));
    }
    // The pop is emitted after the store or compare, so it acts on the stack that already holds
    // the result.
    if (pop)
        o.line("xl_fpop();");
}

/* FCOMI and relatives: ZF, PF and CF from the compare, OF, SF and AF cleared. */
static void comi(x87_out &o, int i, bool pop)
{
    // When either value is a NaN, gt, lt and eq are all zero, so un is 1 and ZF, PF and CF all end
    // up set; for an ordered a < b only CF is set.
    o.line(xl_fmt("{ f80 a = %s, b = %s; u32 gt = a > b, lt = a < b, eq = a == b, un = !(gt | lt | eq);",
                st(0).c_str(), st(i).c_str()));
    o.line("  zf = eq | un; pf = un; cf = lt | un; of = 0; sf = 0; af = 0; }");
    if (pop)
        o.line("xl_fpop();");
}

// op is the opcode byte, reg the ModRM reg field picking the instruction, and a the guest address
// expression; p adds M for the helpers that take a host pointer, while R16, W16, fpu_save and
// fpu_restore get a itself. Returns false for every form it does not emit.
static bool emit_memory_form(x87_out &o, const xl_insn &in, int op, int reg, const std::string &a)
{
    std::string p = "M + " + a;
    // With an operand-size prefix, the reg 4 and reg 6 forms of DDh (FRSTOR and FNSAVE) return
    // false, so fpu_restore and fpu_save only see the prefixless forms.
    bool opsize16 = (in.zi.attributes & ZYDIS_ATTRIB_HAS_OPERANDSIZE) != 0;
    switch (op) {
    case 0xD8: case 0xDC: case 0xDA: case 0xDE: {
        // The four memory arithmetic opcodes differ only in operand type: D8h 32-bit real, DCh
        // 64-bit real, DAh 32-bit integer, DEh 16-bit integer. The loaded value is always the
        // source and ST(0) the destination.
        const char *load = op == 0xD8 ? "xl_ld32" : op == 0xDC ? "xl_ld64" : op == 0xDA ? "xl_ldi32" : "xl_ldi16";
        arith_row(o, reg, st(0), xl_fmt("%s(%s)", load, p.c_str()), false);
        return true;
    }
    case 0xD9:
        switch (reg) {
        case 0: o.line(xl_fmt("xl_fpush(xl_ld32(%s));", p.c_str())); return true;
        case 2: o.line(xl_fmt("xl_st32(%s, %s);", p.c_str(), st(0).c_str())); return true;
        case 3: o.line(xl_fmt("xl_st32(%s, %s); xl_fpop();", p.c_str(), st(0).c_str())); return true;
        // FLDCW and FNSTCW move the control word as a raw 16-bit value through R16 and W16 on the
        // unadjusted address a.
        case 5: o.line(xl_fmt("cpu.fpu_control = (u16)R16(%s);", a.c_str())); return true;
        case 7: o.line(xl_fmt("W16(%s, cpu.fpu_control);", a.c_str())); return true;
        default: return false; /* FLDENV, FNSTENV */
        }
    case 0xDB:
        switch (reg) {
        case 0: o.line(xl_fmt("xl_fpush(xl_ldi32(%s));", p.c_str())); return true;
        case 2: o.line(xl_fmt("xl_sti32(%s, %s);", p.c_str(), st(0).c_str())); return true;
        case 3: o.line(xl_fmt("xl_sti32(%s, %s); xl_fpop();", p.c_str(), st(0).c_str())); return true;
        // DB /5 pushes the ten bytes at p unconverted, and DB /7 copies the ten bytes of ST(0) out
        // to p before popping.
        case 5: o.line(xl_fmt("xl_fpush_bytes(%s);", p.c_str())); return true;
        case 7: o.line(xl_fmt("memcpy(%s, xl_st(0), 10); xl_fpop();", p.c_str())); return true;
        default: return false; /* FISTTP */
        }
    case 0xDD:
        switch (reg) {
        case 0: o.line(xl_fmt("xl_fpush(xl_ld64(%s));", p.c_str())); return true;
        case 2: o.line(xl_fmt("xl_st64(%s, %s);", p.c_str(), st(0).c_str())); return true;
        case 3: o.line(xl_fmt("xl_st64(%s, %s); xl_fpop();", p.c_str(), st(0).c_str())); return true;
        case 4:
            if (opsize16)
                return false;
            o.line(xl_fmt("fpu_restore(%s);", a.c_str()));
            return true;
        case 6:
            if (opsize16)
                return false;
            o.line(xl_fmt("fpu_save(%s);", a.c_str()));
            return true;
        // FNSTSW m16 writes whatever xl_fstsw returns rather than reading cpu.fpu_status directly.
        case 7: o.line(xl_fmt("W16(%s, xl_fstsw());", a.c_str())); return true;
        default: return false; /* FISTTP */
        }
    case 0xDF:
        switch (reg) {
        case 0: o.line(xl_fmt("xl_fpush(xl_ldi16(%s));", p.c_str())); return true;
        case 2: o.line(xl_fmt("xl_sti16(%s, %s);", p.c_str(), st(0).c_str())); return true;
        case 3: o.line(xl_fmt("xl_sti16(%s, %s); xl_fpop();", p.c_str(), st(0).c_str())); return true;
        // DFh /4 and /6 are the packed-BCD load and store; /5 and /7 are the 64-bit integer load
        // and store, and this opcode has no non-popping 64-bit store, so /7 always pops.
        case 4: o.line(xl_fmt("xl_fpush(xl_ldbcd(%s));", p.c_str())); return true;
        case 5: o.line(xl_fmt("xl_fpush(xl_ldi64(%s));", p.c_str())); return true;
        case 6: o.line(xl_fmt("xl_stbcd(%s, %s); xl_fpop();", p.c_str(), st(0).c_str())); return true;
        case 7: o.line(xl_fmt("xl_sti64(%s, %s); xl_fpop();", p.c_str(), st(0).c_str())); return true;
        default: return false; /* FISTTP */
        }
    default:
        return false;
    }
}

/* The D9h register forms: moves, constants and the one-operand functions. */
static bool emit_d9(x87_out &o, int reg, int i)
{
    switch (reg) {
    // Because the slot pointer is taken relative to the old top, FLD ST(0) duplicates the current
    // top.
    case 0: o.line(xl_fmt("xl_fpush_bytes(xl_st(%d));", i)); return true; /* read before the push */
    case 1: o.line(xl_fmt("xl_fxch(%d);", i)); return true;
    // D9 /2 is valid only for i = 0; FNOP emits nothing and every other i returns false.
    case 2: return i == 0; /* FNOP */
    case 3: o.line(xl_fmt("xl_fcopy(%d, 0); xl_fpop();", i)); return true; /* FSTP alias */
    case 4:
        switch (i) {
        // The sign of an 80-bit value is bit 7 of its tenth byte, so FCHS flips and FABS clears
        // that bit in place, with no arithmetic on the value.
        case 0: o.line("((u8 *)xl_st(0))[9] ^= 0x80u;"); return true; /* FCHS */
        case 1: o.line("((u8 *)xl_st(0))[9] &= 0x7fu;"); return true; /* FABS */
        case 4: o.line(xl_fmt("xl_fcom(%s, 0.0L);", st(0).c_str())); return true; /* FTST */
        case 5: o.line("xl_fxam(xl_st(0));"); return true;
        default: return false;
        }
    case 5: {
        // Indexed by rm: 0 FLD1, 1 FLDL2T, 2 FLDL2E, 3 FLDPI, 4 FLDLG2, 5 FLDLN2, 6 FLDZ; rm 7 has
        // no entry and returns false.
        static const char *const k[7] = {"1.0L", "xl_fldl2t()", "xl_fldl2e()", "xl_fldpi()", "xl_fldlg2()",
                                         "xl_fldln2()", "0.0L"};
        if (i > 6)
            return false;
        o.line(xl_fmt("xl_fpush(%s);", k[i]));
        return true;
    }
    case 6:
        switch (i) {
        case 0: o.line(xl_fmt("%s = xl_f2xm1(%s);", st(0).c_str(), st(0).c_str())); return true;
        // The two-operand functions here write their result into ST(1), computed from ST(0) and
        // ST(1), and then pop, so the result ends up in ST(0).
        case 1: o.line(xl_fmt("%s = xl_fyl2x(%s, %s); xl_fpop();", st(1).c_str(), st(0).c_str(), st(1).c_str())); return true;
        case 2: o.line("xl_fptan();"); return true;
        case 3: o.line(xl_fmt("%s = xl_fpatan(%s, %s); xl_fpop();", st(1).c_str(), st(0).c_str(), st(1).c_str())); return true;
        case 4: o.line("xl_fxtract();"); return true;
        case 5: o.line(xl_fmt("%s = xl_fprem1(%s, %s);", st(0).c_str(), st(0).c_str(), st(1).c_str())); return true;
        case 6: o.line("xl_fdec();"); return true;
        default: o.line("xl_fpop();"); return true; /* FINCSTP */
        }
    default:
        switch (i) {
        case 0: o.line(xl_fmt("%s = xl_fprem(%s, %s);", st(0).c_str(), st(0).c_str(), st(1).c_str())); return true;
        case 1: o.line(xl_fmt("%s = xl_fyl2xp1(%s, %s); xl_fpop();", st(1).c_str(), st(0).c_str(), st(1).c_str())); return true;
        case 2: o.line(xl_fmt("%s = xl_fsqrt(%s);", st(0).c_str(), st(0).c_str())); return true;
        case 3: o.line("xl_fsincos();"); return true;
        case 4: o.line(xl_fmt("%s = xl_frndint(%s);", st(0).c_str(), st(0).c_str())); return true;
        case 5: o.line(xl_fmt("%s = xl_fscale(%s, %s);", st(0).c_str(), st(0).c_str(), st(1).c_str())); return true;
        case 6: o.line(xl_fmt("%s = xl_fsin(%s);", st(0).c_str(), st(0).c_str())); return true;
        default: o.line(xl_fmt("%s = xl_fcos(%s);", st(0).c_str(), st(0).c_str())); return true;
        }
    }
}

// Indexed by the reg field of the DAh and DBh register forms; DAh copies ST(i) when the condition
// holds, DBh when it does not, and the entries name flag variables of the generated code.
static const char *const fcmov_cond[4] = {"cf", "zf", "(cf | zf)", "pf"};

static bool emit_register_form(x87_out &o, int op, int reg, int i)
{
    switch (op) {
    case 0xD8:
        arith_row(o, reg, st(0), st(i), false);
        return true;
    case 0xD9:
        return emit_d9(o, reg, i);
    case 0xDA:
        if (reg < 4) {
            // xl_fcopy takes the destination index first, so this copies ST(i) into ST(0),
            // matching xl_fcopy(i, 0) for FST ST(i).
            o.line(xl_fmt("if (%s) xl_fcopy(0, %d);", fcmov_cond[reg], i));
            return true;
        }
        if (reg == 5 && i == 1) { /* FUCOMPP */
            o.line(xl_fmt("xl_fcom(%s, %s); xl_fpop(); xl_fpop();", st(0).c_str(), st(1).c_str()));
            return true;
        }
        return false;
    case 0xDB:
        if (reg < 4) {
            o.line(xl_fmt("if (!%s) xl_fcopy(0, %d);", fcmov_cond[reg], i));
            return true;
        }
        if (reg == 4) {
            if (i == 2) { /* FNCLEX: exception flags, stack fault and busy go */
                // The mask 0x4700 keeps only bits 8 to 10 and bit 14, the condition codes C0 to
                // C3.
                o.line("cpu.fpu_status &= 0x4700u;");
                return true;
            }
            if (i == 3) { /* FNINIT: the slots keep their values */
                // 0x37F masks all six exceptions and selects extended precision with
                // round-to-nearest.
                o.line("cpu.fpu_top = 0; cpu.fpu_status = 0; cpu.fpu_control = 0x37fu;");
                return true;
            }
            return false; /* FENI, FDISI, FSETPM */
        }
        if (reg == 5 || reg == 6) {
            comi(o, i, false);
            return true;
        }
        return false;
    case 0xDC: {
        /* destination ST(i): the subtract and divide rows are the reverse of D8h */
        static const int row[8] = {0, 1, 2, 3, 5, 4, 7, 6};
        // Compares keep ST(0) on the left, so DC /2 and /3 behave like the D8h compares with
        // ST(i).
        if (reg == 2 || reg == 3) {
            arith_row(o, reg, st(0), st(i), false);
            return true;
        }
        // The row table swaps 4 with 5 and 6 with 7; with d = ST(i) and s = ST(0), reg 4 maps to
        // row 5 and computes ST(i) = ST(0) - ST(i).
        arith_row(o, row[reg], st(i), st(0), false);
        return true;
    }
    case 0xDD:
        switch (reg) {
        case 0: return true; /* FFREE: no tag word */
        case 1: o.line(xl_fmt("xl_fxch(%d);", i)); return true;
        case 2: o.line(xl_fmt("xl_fcopy(%d, 0);", i)); return true;
        case 3: o.line(xl_fmt("xl_fcopy(%d, 0); xl_fpop();", i)); return true;
        case 4: o.line(xl_fmt("xl_fcom(%s, %s);", st(0).c_str(), st(i).c_str())); return true;
        case 5: o.line(xl_fmt("xl_fcom(%s, %s); xl_fpop();", st(0).c_str(), st(i).c_str())); return true;
        default: return false;
        }
    case 0xDE: {
        static const int row[8] = {0, 1, 2, 3, 5, 4, 7, 6};
        // Row 3 makes arith_row pop once itself, so pop is passed as false here.
        if (reg == 2) { /* FCOMP alias */
            arith_row(o, 3, st(0), st(i), false);
            return true;
        }
        if (reg == 3) {
            if (i != 1)
                return false;
            o.line(xl_fmt("xl_fcom(%s, %s); xl_fpop(); xl_fpop();", st(0).c_str(), st(1).c_str())); /* FCOMPP */
            return true;
        }
        // The DEh forms reuse the DCh row mapping, with destination ST(i) and source ST(0), and
        // pop afterwards.
        arith_row(o, row[reg], st(i), st(0), true);
        return true;
    }
    default: /* DFh */
        switch (reg) {
        case 0: o.line("xl_fpop();"); return true; /* FFREEP */
        case 1: o.line(xl_fmt("xl_fxch(%d);", i)); return true;
        // Reg 2 and reg 3 emit the same code, both storing ST(0) into ST(i) and popping.
        case 2: case 3: o.line(xl_fmt("xl_fcopy(%d, 0); xl_fpop();", i)); return true;
        case 4:
            if (i != 0)
                return false;
            // Only AX is replaced, and the upper 16 bits of eax are kept.
            o.line("eax = (eax & 0xffff0000u) | xl_fstsw();"); /* FNSTSW AX */
            return true;
        case 5: case 6:
            comi(o, i, true);
            return true;
        default:
            return false;
        }
    }
}

// mem_addr holds one address expression for each visible operand, indexed like in.ops; the last
// memory operand with a non-empty expression wins, and if there is none the instruction returns
// false.
bool emit_x87(const xl_insn &in, const std::string *mem_addr, std::string *out)
{
    if (!x87_insn(in))
        return false;
    int op = in.zi.opcode;
    // mod 3 marks the register forms, where rm is the stack index i; every other mod is a memory
    // form, where reg selects the instruction.
    int mod = in.zi.raw.modrm.mod, reg = in.zi.raw.modrm.reg, rm = in.zi.raw.modrm.rm;
    x87_out o{out};
    if (mod != 3) {
        std::string a;
        for (int i = 0; i < in.zi.operand_count_visible; i++)
            if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && !mem_addr[i].empty())
                a = mem_addr[i];
        if (a.empty())
            return false;
        return emit_memory_form(o, in, op, reg, a);
    }
    return emit_register_form(o, op, reg, rm);
}

// Reports the EFLAGS bits that a register-form x87 instruction reads (use) or writes (def). Memory
// forms and other instructions leave *use and *def untouched, so callers must preset them. The DBh
// and DFh reg 5 and 6 forms write the flags through comi, and the FCMOVcc forms read the flags
// their condition tests.
void x87_flag_effects(const xl_insn &in, int *use, int *def)
{
    if (!x87_insn(in) || in.zi.raw.modrm.mod != 3)
        return;
    int op = in.zi.opcode, reg = in.zi.raw.modrm.reg;
    if ((op == 0xDB || op == 0xDF) && (reg == 5 || reg == 6)) {
        *def = F_ALL; /* FCOMI, FUCOMI and the popping forms */
        return;
    }
    if ((op == 0xDA || op == 0xDB) && reg < 4) {
        // Follows fcmov_cond entry for entry; reg 2 tests cf | zf, so it reads both CF and ZF.
        static const int used[4] = {F_CF, F_ZF, F_CF | F_ZF, F_PF};
        *use = used[reg]; /* FCMOVcc */
    }
}
