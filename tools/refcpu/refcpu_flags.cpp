/* refcpu_flags.cpp: which EFLAGS bits IA-32 defines after each instruction
 * that the generator uses. */
#include "refcpu_flags.h"

#include <cstdio>
#include <cstdlib>

#include "refcpu_layout.h"

// Maps a condition-code suffix to the flag bits it reads, and an instruction mnemonic, width and
// count to an effect of flags read, written and left undefined. fx hands the suffix of SET, CMOV
// and J names to cond_reads, so "jge" reads SF | OF. Both functions print a message and exit(1)
// for a name they do not know.
uint32_t cond_reads(const std::string &cc)
{
    if (cc == "o" || cc == "no")
        return RC_OF;
    if (cc == "b" || cc == "ae" || cc == "c" || cc == "nc")
        return RC_CF;
    if (cc == "e" || cc == "ne" || cc == "z" || cc == "nz")
        return RC_ZF;
    if (cc == "be" || cc == "a")
        return RC_CF | RC_ZF;
    if (cc == "s" || cc == "ns")
        return RC_SF;
    if (cc == "p" || cc == "np")
        return RC_PF;
    if (cc == "l" || cc == "ge")
        return RC_SF | RC_OF;
    if (cc == "le" || cc == "g")
        return RC_ZF | RC_SF | RC_OF;
    fprintf(stderr, "refcpu_gen: unknown condition %s\n", cc.c_str());
    exit(1);
}

effect fx(const std::string &op, int w, int count)
{
    const uint32_t szp = RC_SF | RC_ZF | RC_PF;
    // POPFD sits with the arithmetic ops because it defines all of RC_ARITH, just as they do.
    if (op == "add" || op == "sub" || op == "cmp" || op == "neg" || op == "xadd" || op == "cmpxchg" ||
        op == "cmps" || op == "scas" || op == "popfd")
        return {0, RC_ARITH, 0};
    if (op == "adc" || op == "sbb")
        return {RC_CF, RC_ARITH, 0};
    // INC and DEC leave CF as it was, so CF is neither written nor undefined.
    if (op == "inc" || op == "dec")
        return {0, RC_ARITH & ~RC_CF, 0};
    if (op == "and" || op == "or" || op == "xor" || op == "test")
        return {0, RC_CF | RC_OF | szp, RC_AF};
    // Counts are masked to five bits before any test, so 32 becomes 0 (no effect at all) and 33
    // acts as 1.
    int n = count & 31;
    if (op == "shl" || op == "sal" || op == "shr" || op == "sar") {
        if (n == 0)
            return NOFX;
        effect e = {0, szp, RC_AF};
        // CF stays defined for SAR or when the count is below the width. For an 8-bit SHL by 9, n
        // = 9 >= 8, so CF becomes undefined.
        if (op == "sar" || n < w)
            e.writes |= RC_CF;
        else
            e.undef |= RC_CF;
        if (n == 1)
            e.writes |= RC_OF;
        else
            e.undef |= RC_OF;
        return e;
    }
    if (op == "rol" || op == "ror" || op == "rcl" || op == "rcr") {
        if (n == 0)
            return NOFX;
        effect e = {0, RC_CF, 0};
        // RCL and RCR rotate through CF, so they need it defined beforehand.
        if (op == "rcl" || op == "rcr")
            e.reads = RC_CF;
        if (n == 1)
            e.writes |= RC_OF;
        else
            e.undef |= RC_OF;
        return e;
    }
    if (op == "shld" || op == "shrd") {
        if (n == 0)
            return NOFX;
        effect e = {0, RC_CF | szp, RC_AF};
        if (n == 1)
            e.writes |= RC_OF;
        else
            e.undef |= RC_OF;
        return e;
    }
    if (op == "mul" || op == "imul")
        return {0, RC_CF | RC_OF, szp | RC_AF};
    // Division defines no flag and leaves every arithmetic flag undefined.
    if (op == "div" || op == "idiv")
        return {0, 0, RC_ARITH};
    if (op == "bt" || op == "bts" || op == "btr" || op == "btc")
        return {0, RC_CF, RC_OF | RC_SF | RC_AF | RC_PF};
    if (op == "bsf" || op == "bsr")
        return {0, RC_ZF, RC_CF | RC_OF | RC_SF | RC_AF | RC_PF};
    if (op == "pushfd")
        return {RC_ARITH, 0, 0};
    if (op == "lahf")
        return {RC_SF | RC_ZF | RC_AF | RC_PF | RC_CF, 0, 0};
    if (op == "sahf")
        return {0, RC_SF | RC_ZF | RC_AF | RC_PF | RC_CF, 0};
    if (op == "clc" || op == "stc")
        return {0, RC_CF, 0};
    if (op == "cmc")
        return {RC_CF, RC_CF, 0};
    if (op.compare(0, 3, "set") == 0)
        return {cond_reads(op.substr(3)), 0, 0};
    if (op.compare(0, 4, "cmov") == 0)
        return {cond_reads(op.substr(4)), 0, 0};
    if (op.compare(0, 1, "j") == 0)
        return {cond_reads(op.substr(1)), 0, 0};
    fprintf(stderr, "refcpu_gen: no flag effect for %s\n", op.c_str());
    exit(1);
}

