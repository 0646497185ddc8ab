/* Call summaries: callers that keep registers and flags in their variables
 * across direct calls, and callees whose stack use the summaries must not
 * trust, and callees handed addresses of their callers' frames, give the
 * same results as on the reference CPU, translated with and
 * without summaries, plainly and with the periodic service polled at every
 * backward branch. */
#include "machine.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include "adverse_expected.h"
#include "slots_expected.h"
#include "sumfall_expected.h"
#include "sumcheck_expected.h"
#include "sumorig_expected.h"
#include "sumcorn_expected.h"
#include "sumemit_expected.h"
#include "sumespc_expected.h"
#include "sumemitc_expected.h"
#include "sumemits_expected.h"
#include "sumcmp_expected.h"
#include "sumcmpr_expected.h"
#include "sumgesp0_expected.h"
#include "sumgesp1_expected.h"
#include "sumgesp2_expected.h"
#include "sumgesp3_expected.h"
#include "sumflow_expected.h"
#include "sumindir_expected.h"
#include "sumpatch_expected.h"
#include "sumsw0_expected.h"
#include "sumsw1_expected.h"
#include "sumsw2_expected.h"
#include "sumsw3_expected.h"
#include "sumsw4_expected.h"
#include "sumsw5_expected.h"
#include "sumsw6_expected.h"
#include "sumsw7_expected.h"
#include "sumsw8_expected.h"
#include "sumsw9_expected.h"
#include "sumsw10_expected.h"
#include "sumcalls_expected.h"
#include "sumchain_expected.h"
#include "sumidiom_expected.h"
#include "sumshape_expected.h"
#include "summixed_expected.h"
#include "sumstack_expected.h"
#include "mtxo0_expected.h"
#include "mtxo1_expected.h"
#include "mtxo2r_expected.h"
#include "mtxo2d_expected.h"
#include "mtxosrd_expected.h"
#include "mtxo3f_expected.h"
#if __has_include("mtxcl2r_expected.h")
#include "mtxcl2r_expected.h"
#include "mtxclz_expected.h"
// Defined only when the expected words of the clang build MTXCL2R can be found; it then admits
// both clang matrix builds, MTXCL2R and MTXCLZ, to the extern declarations and to guests, so
// mtxclz_expected.h must be present whenever mtxcl2r_expected.h is.
#define MATRIX_CLANG 1
#endif

// Each guest comes in two translations of the same executable, one with call summaries and one
// without. GUEST pastes these exact names from its stem, so a guest added here needs both objects
// plus name_expected and name_cases arrays under the same stem.
extern const guest_program sumcalls_program, sumcalls_plain_program;
extern const guest_program adverse_program, adverse_plain_program;
extern const guest_program sumchain_program, sumchain_plain_program;
extern const guest_program sumidiom_program, sumidiom_plain_program;
extern const guest_program sumshape_program, sumshape_plain_program;
extern const guest_program summixed_program, summixed_plain_program;
extern const guest_program sumstack_program, sumstack_plain_program;
extern const guest_program slots_program, slots_plain_program;
extern const guest_program sumfall_program, sumfall_plain_program;
/* its second translation has no checked bodies (--no-call-checks) */
extern const guest_program sumcheck_program, sumcheck_plain_program;
extern const guest_program sumorig_program, sumorig_plain_program;
extern const guest_program sumcorn_program, sumcorn_plain_program;
extern const guest_program sumemit_program, sumemit_plain_program;
extern const guest_program sumespc_program, sumespc_plain_program;
extern const guest_program sumemitc_program, sumemitc_plain_program;
extern const guest_program sumemits_program, sumemits_plain_program;
extern const guest_program sumcmp_program, sumcmp_plain_program;
extern const guest_program sumcmpr_program, sumcmpr_plain_program;
extern const guest_program sumgesp0_program, sumgesp0_plain_program;
extern const guest_program sumgesp1_program, sumgesp1_plain_program;
extern const guest_program sumgesp2_program, sumgesp2_plain_program;
extern const guest_program sumgesp3_program, sumgesp3_plain_program;
extern const guest_program sumflow_program, sumflow_plain_program;
extern const guest_program sumindir_program, sumindir_plain_program;
extern const guest_program sumpatch_program, sumpatch_plain_program;
// The eleven SUMSW guests each hold a single case, so every word of each one's table reports the
// one text of its own cases array.
extern const guest_program sumsw0_program, sumsw0_plain_program;
extern const guest_program sumsw1_program, sumsw1_plain_program;
extern const guest_program sumsw2_program, sumsw2_plain_program;
extern const guest_program sumsw3_program, sumsw3_plain_program;
extern const guest_program sumsw4_program, sumsw4_plain_program;
extern const guest_program sumsw5_program, sumsw5_plain_program;
extern const guest_program sumsw6_program, sumsw6_plain_program;
extern const guest_program sumsw7_program, sumsw7_plain_program;
extern const guest_program sumsw8_program, sumsw8_plain_program;
extern const guest_program sumsw9_program, sumsw9_plain_program;
extern const guest_program sumsw10_program, sumsw10_plain_program;
// The matrix builds take matrix_cases through MATRIX_GUEST, so they need no name_cases arrays of
// their own, only the program pair and the expected table.
extern const guest_program mtxo0_program, mtxo0_plain_program;
extern const guest_program mtxo1_program, mtxo1_plain_program;
extern const guest_program mtxo2r_program, mtxo2r_plain_program;
extern const guest_program mtxo2d_program, mtxo2d_plain_program;
extern const guest_program mtxosrd_program, mtxosrd_plain_program;
extern const guest_program mtxo3f_program, mtxo3f_plain_program;
#ifdef MATRIX_CLANG
// Declared only under MATRIX_CLANG, the same test that adds their entries to guests, so the
// declarations and the references appear or vanish together.
extern const guest_program mtxcl2r_program, mtxcl2r_plain_program;
extern const guest_program mtxclz_program, mtxclz_plain_program;
#endif

/* A case of a guest: its first word in the result table and what it does. */
struct case_name {
    // Index of the first result word this case owns; the case runs up to the next entry's first.
    // case_of takes the last entry in the array whose first is at most the word, so entries must
    // rise for each word to land in its own case.
    u32 first;
    // Text printed beside the guest's name and the word's index when that word differs from the
    // reference.
    const char *what;
};

// One entry from word 0, so case_of gives this text for every word of the SUMCALLS table.
static const case_name sumcalls_cases[] = {{0, "callers reading registers and flags after calls"}};

// Words between two firsts belong to the earlier case: word 14 lies past 13 and before 15, so
// case_of names it the carry of a function reached through a table of offsets. The last case owns
// every word from 27 to the end of adverse_expected.
static const case_name adverse_cases[] = {
    {0, "return word replaced by a push above the entry height"},
    {2, "return word replaced by pop dword [esp]"},
    {4, "return word replaced through a copy of esp"},
    {6, "saved esi overwritten through a copy of esp"},
    {7, "saved esi overwritten through an indexed address"},
    {8, "saved esi overwritten by stosd with edi on the stack"},
    {9, "saved esi overwritten by rep stosd with edi on the stack"},
    {10, "saved esi overwritten through ebp set by lea"},
    {11, "saved esi overwritten through esp after pop esp"},
    {12, "saved esi overwritten by a callee writing its argument word"},
    {13, "carry of a function reached through a table of offsets"},
    {15, "direct caller of that function"},
    {16, "pointer below the caller's stack top reaching the callee's saved esi"},
    {17, "return word replaced through a pointer the caller handed over"},
    {19, "overflow flag read at the entry of a function reached through the table"},
    {21, "parity after a direct callee that leaves through a RET to another function"},
    {23, "carry read at the entry of a function translated as without summaries"},
    {25, "overflow flag handed on through a RET to a function that reads it"},
    {27, "overflow flag handed on by a computed JMP to a function that reads it"},
};

// Words 0 and 1 are the chain's, every word from 2 on the mutual recursion's.
static const case_name sumchain_cases[] = {
    {0, "chain of 100 direct calls returning the carry"},
    {2, "mutual recursion 1000 deep returning the carry"},
};

// The ENTER cases take four words each, 9 to 12 for enter 8,0 up to 33 to 36 for level 1; word 11
// thus reports enter 8,0.
static const case_name sumidiom_cases[] = {
    {0, "call of the next instruction, popped"},
    {1, "position-independent prologue, then an ordinary RET"},
    {3, "pushed address read off the stack and released by add esp"},
    {4, "call of the next instruction inside a loop"},
    {5, "pushed address moved on to a function and returned to"},
    {7, "saved esi around the push given back"},
    {9, "enter 8,0"},
    {13, "enter 8,1"},
    {17, "enter 8,2"},
    {21, "enter 8,3"},
    {25, "enter 8,31"},
    {29, "enter 8,32 (level 0)"},
    {33, "enter 8,33 (level 1)"},
    {37, "nested procedure writing its parent's frame through the display"},
    {39, "int 21h after a mov whose last bytes read as mov ah,4Ch"},
    {41, "int 21h after a cmp that ends so, AH from a 16-bit mov"},
    {42, "int 21h with AH set on a path into the middle of an instruction"},
    {43, "pop ecx / jmp ecx back to the caller"},
    {46, "pop ecx / jmp ecx reached by a tail call"},
    {48, "lea esp,[esp+12] / jmp [esp-12]"},
    {50, "computed jmp to another function through the map"},
    {52, "parent's frame reaching a child only through the word enter pushed"},
};

// Word 2 falls between 1 and 3 and so reports the same bytes on two paths.
static const case_name sumshape_cases[] = {
    {0, "jump onto its own second byte"},
    {1, "the same bytes on two paths"},
    {3, "tail call by push / ret"},
    {5, "return word exchanged with xchg"},
    {7, "return word replaced by cmpxchg"},
    {9, "cmpxchg on the return word that fails"},
    {11, "rep ret"},
};

// Each case but the last owns two words, 0 and 1 for the first up to 18 and 19; every word from 20
// on reports the gcc code.
static const case_name slots_cases[] = {
    {0, "callee writes the word it was handed"},
    {2, "callee writes 4 past it: the saved esi"},
    {4, "callee writes past the word's width"},
    {6, "callee passes the address on to one that writes 4 past it"},
    {8, "callee keeps the address in a global, a later one writes through it"},
    {10, "callee takes an address from the word past its argument"},
    {12, "callee hands the address back, the caller writes 4 past it"},
    {14, "later callee reads the address left below the top"},
    {16, "callee writes through an address read through the one handed"},
    {18, "address stored into the outgoing argument word"},
    {20, "gcc code handing out its locals"},
};

// Word 8 is at or past 0, 2, 4 and 6 but short of 10, so it reports the gcc code case, which owns
// words 6 to 9.
static const case_name summixed_cases[] = {
    {0, "saved esi rewritten by a gcc sibling call"},
    {2, "saved esi rewritten through two sibling calls"},
    {4, "saved ebx above the rewritten argument word"},
    {6, "gcc code: callbacks, struct result, recursion, varargs"},
    {10, "direct call of the sibling calls' target"},
};

// Words 18 to 22 all report the ring of five functions; from 23 the fixed stores take one word
// each, the last running to the end of the table.
static const case_name sumstack_cases[] = {
    {0, "ecx decremented by LOOP before its poll"},
    {1, "ecx decremented by LOOPE before its poll"},
    {2, "ecx decremented by LOOPNE before its poll"},
    {3, "ecx decremented by a LOOP into another function's entry"},
    {5, "esp stored by mov, then written through"},
    {6, "esp copied to another register, then stored"},
    {7, "esp pushed as an argument that the callee stores"},
    {8, "esp handed to a callee in a register"},
    {9, "a callee storing its entry esp in a global"},
    {10, "the upper word of a saved register written"},
    {11, "the top byte of a saved register written"},
    {12, "carry passing untouched through a direct callee"},
    {14, "carry passing untouched through an indirect call"},
    {16, "carry set by a function reached only by call eax"},
    {18, "return word replaced inside a ring of five functions"},
    {23, "fixed store into a saved register on a private stack"},
    {24, "fixed store two calls deep on a private stack"},
    {25, "fixed store replacing a return word on a private stack"},
};

// Every case owns two words, so word 2k+1 reports the same text as word 2k.
static const case_name sumfall_cases[] = {
    {0, "no summaries: pushf after a direct callee's RET"},
    {2, "no summaries: parity of a callee read at the next callee's entry"},
    {4, "no summaries: overflow of a callee passed on through another"},
    {6, "no summaries: parity of a callee read through a pointer call"},
    {8, "no summaries: its own flags read by its caller"},
    {10, "no summaries: a callee's flags handed on to its caller"},
    {12, "no summaries: the caller's carry read by its callee, handed back"},
    {14, "no summaries: gcc -Os loop with a pointer call, carry after a call"},
    {16, "no summaries: flags written over after a call, then read"},
    {18, "no summaries: its own parity read at a callee's entry"},
    {20, "no summaries: its own overflow passed on through a callee"},
    {22, "no summaries: its own parity read through a pointer call"},
};

// These texts serve both translations, though the plain one of SUMCHECK has no checked bodies, so
// both must reach the same expected words. The direct callee case owns four words, 10 to 13, while
// 14 and 15 own one each.
static const case_name sumcheck_cases[] = {
    {0, "checked calls: every callee through the pointer returns as a cdecl one"},
    {2, "checked calls: callees that release their argument, the exact body goes on"},
    {4, "checked calls: callees that leave a word pushed"},
    {6, "checked calls: the same loop with cdecl callees"},
    {8, "checked calls: a callee that changes ebp, set again from esp"},
    {10, "checked calls: a direct callee releasing its argument on one path"},
    {14, "checked calls: a recursion with a cdecl callee"},
    {15, "checked calls: a recursion whose every level fails one check"},
    {16, "checked calls: ebp left below the top, a callee's saved ebx hit through it"},
    {20, "checked calls: ebx the address of a local or a node's, written through by the callee"},
    {22, "checked calls: ebx the address of one local or another, written through by the callee"},
    {24, "checked calls: a state machine's record handed to every step, written through by the steps"},
    {26, "checked calls: the same machine with a step that releases its arguments, the exact body goes on"},
    {28, "checked calls: esp back where run left it"},
};

// Most cases own two words, but 62 and 67 own one each and 68 every word from there to the end of
// sumorig_expected.
static const case_name sumorig_cases[] = {
    {0, "callee reading the address it was handed by POP, writing 4 past it"},
    {2, "callee reading it through an ebp frame"},
    {4, "callee reading it through an address formed from esp"},
    {6, "callee reading it through an index"},
    {8, "callee reading it by XCHG"},
    {10, "callee reading it by a pushed copy"},
    {12, "callee reading it by LODSD"},
    {14, "callee overwriting its argument word with the next one, then writing through it"},
    {16, "callee moving it by a chain of ADDs"},
    {18, "callee moving it by NEG twice"},
    {20, "callee choosing it by CMOV"},
    {22, "callee keeping it in its own frame, reading it back through esp"},
    {24, "callee handing it on in a register"},
    {26, "callee writing the upper half of the saved esi"},
    {28, "callee writing by STOSD"},
    {30, "callee writing by MOVSD"},
    {32, "callee writing at growing offsets in a loop"},
    {34, "callee handing it back moved by 4, the caller writes"},
    {36, "no summaries: a callee's overflow read three RETs up"},
    {38, "no summaries: its own carry read two RETs up"},
    {40, "no summaries: carry of the function it jumps to, read two RETs up"},
    {42, "no summaries: carry of the function it reaches by a conditional jump, or its own"},
    {44, "word holding an address of the frame moved by ADD in place, written through"},
    {46, "word holding an address of the frame moved by INC in place"},
    {48, "word holding an address of the frame moved, read back by XCHG"},
    {50, "word holding an address of the frame, its low half rewritten"},
    {52, "word holding an address of the frame copied by PUSH, popped, moved"},
    {54, "word holding an address of the frame moved by SUB in place"},
    {56, "word holding an address of the frame moved by NEG, SUB, NEG in place"},
    {58, "word holding an address of the frame moved by XADD"},
    {60, "no summaries: carry of a callee's tail jump read after the call"},
    {62, "carry of a function called directly, read after a call through a pointer"},
    {63, "no summaries: a callee's carry read at the entry of the function it jumps to"},
    {65, "no summaries: a callee's carry read at the entry of the function it jumps to conditionally"},
    {67, "callee writing 4 below the address handed: the caller's argument word"},
    {68, "callee writing 12 below the address handed: its own local"},
};

// Case widths follow the firsts: the shared epilogue owns words 0 to 3, the PUSHAD case 8 to 10,
// and the registers read by DIV, SHL and MUL 68 to 71.
static const case_name sumcorn_cases[] = {
    {0, "epilogue shared by functions that pushed esi and edi in opposite orders"},
    {4, "jump into another function's middle, whose POP takes the jumper's word"},
    {6, "esi restored on one path only"},
    {8, "saved words of PUSHAD rewritten before POPAD"},
    {11, "saved esi exchanged by XCHG"},
    {12, "saved esi replaced by CMPXCHG"},
    {13, "saved esi added to by XADD"},
    {14, "saved esi and edi popped into each other"},
    {16, "BSWAP and XCHG of bytes after a register was restored"},
    {18, "16- and 8-bit writes after registers were restored"},
    {20, "registers read only by XLATB, CDQ and JECXZ"},
    {23, "carry set three calls down on one path, passed through on the other"},
    {26, "carry of a callee read by RCL, SBB, SETcc and CMOVcc"},
    {30, "LOOPE ending when a callee clears the zero flag"},
    {32, "JECXZ on ecx set by a callee"},
    {33, "direction flag set by a callee, used by REP STOSB"},
    {35, "direction flag cleared by a callee on one path"},
    {37, "overflow kept through a callee's SAHF, its zero flag and carry"},
    {40, "carry given back by POPFD"},
    {41, "caller's carry put back by POPFD"},
    {42, "LAHF in a callee reading the caller's flags"},
    {43, "carry of a CMP kept through a LOOP that polls"},
    {45, "carry kept through a shift by a count of 0"},
    {47, "RET 2, 4, 8 and 12"},
    {51, "callee releasing 8 or 4 bytes by path"},
    {53, "released argument words written by the callee, read again"},
    {55, "RET 4 used as a jump inside a callee"},
    {58, "esp moved to a private stack by XCHG with a register"},
    {59, "esp moved to a private stack by CMOV"},
    {60, "esp moved to a private stack by adding the distance"},
    {61, "esp moved to a private stack by MOV of the distance added to esp"},
    {62, "esp moved to a private stack by MOV of a register joined from esp and a number"},
    {63, "esp moved to a private stack by LEA with the distance as index"},
    {64, "esp moved to a private stack by LEAVE with ebp set to the distance added to esp"},
    {65, "registers read by a callee's REP MOVSB"},
    {68, "registers read by DIV, SHL by CL, MUL"},
    {72, "ebp read by ENTER, registers read by PUSHAD"},
    {74, "registers read by LOOP, LODSB, MOVSX of BH, CWDE"},
    {78, "eax compared by CMPXCHG"},
    {80, "carry read by CMC at a callee's entry"},
    {81, "flags read by PUSHFD, LAHF, SETO and SETP at a callee's entry"},
    {85, "carry read two calls down, and through a tail jump"},
    {87, "carry of a conditional tail call or the callee's own path, read on one path"},
    {89, "function running on into the next one's entry"},
    {92, "register changed by a callee's callee, and by a conditional tail jump"},
    {94, "tail jump to RET 8"},
    {95, "RET 8 and RET 4 reached by tail jumps on two paths"},
    {97, "conditional tail jump to RET 4 beside a RET"},
    {99, "esp moved to a private stack by MOV of a register a callee set"},
    {100, "callee returning with esp on a private stack"},
    {101, "esp moved to a private stack by XCHG with memory and back, saved esi hit by a fixed store"},
};

// The multiply run with CDQ through CMPXCHG owns words 11 to 21; IDIV after CDQ owns 45 to 52.
static const case_name sumemit_cases[] = {
    {0, "saved esi overwritten through esp NOT twice, rebuilt from the carry, by comparisons"},
    {3, "multiply run whose captured register is exchanged"},
    {5, "multiply run with partial writes, MOVZX and BSWAP of its registers"},
    {11, "multiply run with CDQ, MUL, LODSD, LOOP, REP MOVSB, POP, XADD, CMPXCHG"},
    {22, "flags of a multiply step read by ADC, SBB, SETcc, CMOVcc, LAHF, PUSHFD, after a call"},
    {30, "multiply steps that overflow, SHL by 31 and by 32"},
    {36, "multiply run entered at a label in its middle"},
    {38, "multiply run whose immediate the program rewrites"},
    {40, "multiply run across a conditional jump and a store read back"},
    {43, "DIV with the high half cleared far before and changed on one path"},
    {45, "IDIV after CDQ with EAX or EDX changed, a label between"},
    {53, "divides at the extremes that fit, a divisor in memory"},
    {61, "flags read after an indirect call and after a RET that goes elsewhere"},
    {63, "computed jumps that are almost a return"},
};

// Four cases over the SUMESPC table: words 0 to 5, 6 to 13, 14 to 17, and 18 to its end.
static const case_name sumespc_cases[] = {
    {0, "return word replaced through a global holding esp, stored itself, by a copy, by a pushed word"},
    {6, "return word replaced through esp NOT twice, XOR twice, negated, added and taken away"},
    {14, "return word replaced through esp rebuilt from the carry and by comparisons"},
    {18, "tail calls ending in a function that replaces its return word"},
};

// Words 0 to 63 are the -O2 arithmetic, 64 onward the string hashes.
static const case_name sumemitc_cases[] = {
    {0, "gcc -O2 for the 386: multiply chains, divides, 64-bit sums and products, flags of a chain"},
    {64, "gcc -O2 for the 386: string hashes"},
};
// The -Os build keeps the same split at word 64, checked against its own expected words.
static const case_name sumemits_cases[] = {
    {0, "gcc -Os for the 386: multiply chains, divides, 64-bit sums and products, flags of a chain"},
    {64, "gcc -Os for the 386: string hashes"},
};

static const case_name sumcmp_cases[] = {
    {0, "return word replaced by a callee that writes through a pointer"},
    {2, "return word replaced, then a tail call of a routine that keeps its own"},
    {4, "return word replaced, then a tail call of a routine that writes through a pointer"},
    {6, "the routines tail-called there, called as they are"},
};
// A single case for the whole SUMCMPR table.
static const case_name sumcmpr_cases[] = {{0, "return word replaced by a callee called through a register"}};

// Each SUMGESP guest holds one case, so its whole table reports one text.
static const case_name sumgesp0_cases[] = {{0, "return word replaced through a global holding esp stored by MOV"}};
static const case_name sumgesp1_cases[] = {{0, "return word replaced through a global holding esp copied into a register"}};
static const case_name sumgesp2_cases[] = {{0, "return word replaced through a global holding esp pushed and popped there"}};
static const case_name sumgesp3_cases[] = {{0, "callee's local written through a global holding its caller's esp"}};

// One word per case, so a mismatching word's index names its own text directly: word 18 reports
// INT 21h reached with 4Ch on one path and 49h on another.
static const case_name sumflow_cases[] = {
    {0, "AH from 4Ch to 49h by MUL of AL"},
    {1, "AH from 4Ch to 49h by DIV of AX"},
    {2, "AH from 4Ch to 49h by IMUL of AX"},
    {3, "AH from 4Ch to 49h by LODSW"},
    {4, "AH from 4Ch to 49h by CMPXCHG of a word that fails"},
    {5, "AH from 4Ch to 49h by XADD of AX"},
    {6, "AH from 4Ch to 49h by XCHG AH, AL"},
    {7, "AH from 4Ch to 49h by XCHG EAX, EDX"},
    {8, "AH from 4Ch to 49h by POP AX"},
    {9, "AH from 4Ch to 49h by POP EAX"},
    {10, "AH from 4Ch to 49h by POPAD"},
    {11, "AH from 4Ch to 49h by ROL AX, 8"},
    {12, "AH from 4Ch to 49h by BSWAP EAX"},
    {13, "AH from 4Ch to 49h by MOVZX EAX"},
    {14, "AH from 4Ch to 49h by SHR EAX, 8"},
    {15, "AH from 4Ch to 49h by SHRD EAX"},
    {16, "AH from 4Ch to 49h by SUB AH"},
    {17, "AH set to 4Ch before a call that changes it"},
    {18, "INT 21h reached with 4Ch on one path and 49h on another"},
    {19, "INT 21h reached through a jump table from a path that set 49h"},
    {20, "terminate call on one path, a computed jump that returns on another"},
    {21, "tail jump into a routine that returns"},
    {22, "mutual recursion, a terminate call never reached"},
    {23, "entry at data between routines reading as mov ah, 4Ch"},
    {24, "routine falling off its end into the next"},
    {25, "INT 21h also the target of a jump from another routine"},
    {26, "terminate call unless a jump table through a register takes the routine to its RET"},
    {27, "code reference into the middle of an instruction that sets AH to 49h"},
};

// The texts from word 2 on continue the first entry's phrase, indirect calls in a loop, with the
// callee named after each "of".
static const case_name sumindir_cases[] = {
    {0, "indirect calls in a loop of a leaf that keeps the callee-saved registers"},
    {2, "of a callee that reads ebx without saving it"},
    {4, "of a callee that changes esi"},
    {6, "of a callee that loops"},
    {8, "of a callee that writes through its argument"},
    {10, "of a callee that saves ebx below the caller's stack top"},
    {12, "of callees that release their argument, also through a tail call"},
    {14, "one site calling targets of every kind in turn"},
    {17, "of a callee that releases its argument, from a frame ebp holds"},
};

// One word per case, as in sumflow_cases.
static const case_name sumpatch_cases[] = {
    {0, "mov ah, 4Ch rewritten to 49h before INT 21h"},
    {1, "mov ax, 4C00h rewritten to 4900h before INT 21h"},
    {2, "mov eax, 4C00h rewritten to 4900h before INT 21h"},
    {3, "INT 20h rewritten to INT 21h"},
    {4, "routine ending in a terminate call that is rewritten, so it returns"},
    {5, "JMP whose displacement is rewritten"},
    {6, "Jcc whose displacement is rewritten by a constant store"},
    {7, "Jcc whose displacement is rewritten from a register"},
    {8, "loop whose backward Jcc is rewritten to jump back less far"},
    {9, "CALL whose displacement is rewritten by a constant store"},
    {10, "CALL whose displacement is rewritten from a register"},
};

static const case_name sumsw0_cases[] = {{0, "esp moved to a private stack by XCHG with a register"}};
static const case_name sumsw1_cases[] = {{0, "esp moved to a private stack by CMOV"}};
static const case_name sumsw2_cases[] = {{0, "esp moved to a private stack by the distance added to esp"}};
static const case_name sumsw3_cases[] = {{0, "esp moved to a private stack by MOV of the distance added to esp"}};
static const case_name sumsw4_cases[] = {{0, "esp moved to a private stack by MOV of a register that holds esp on one path only"}};
static const case_name sumsw5_cases[] = {{0, "esp moved to a private stack by LEA with the distance as index"}};
static const case_name sumsw6_cases[] = {{0, "esp moved to a private stack by LEAVE with ebp at the distance added to esp"}};
static const case_name sumsw7_cases[] = {{0, "esp moved to a private stack by MOV of a register a callee set"}};
static const case_name sumsw8_cases[] = {{0, "callee returning with esp on a private stack"}};
static const case_name sumsw9_cases[] = {{0, "callee returning on the stack whose top it was handed in eax"}};
static const case_name sumsw10_cases[] = {{0, "the same, eax handed on as the caller was entered with it"}};

/* The one C program of every matrix build, its words by routine. */
static const case_name matrix_cases[] = {
    {0, "recursion: fib, mutual recursion, five-argument hanoi"},
    {3, "sort through a comparison callback, on ints and on records"},
    {6, "interpreter through a table of handlers"},
    {7, "structs passed and returned by value, through a pointer too"},
    {9, "varargs of ints, of 64-bit words and of a struct"},
    {12, "variable-length array"},
    {14, "string routines, alloca"},
    {15, "64-bit multiply, rotate, compare, loop"},
    {22, "dense and sparse switches"},
    {24, "nested loops over locals whose addresses are handed out"},
    {25, "six arguments, 64-bit and narrow ones, through a pointer"},
    {29, "floats: structs of floats by value, doubles as arguments, truncation"},
    {31, "tail calls, argument words handed out, calls through pointers, recursion over VLAs"},
    {33, "count of the words"},
};

// Everything one guest run needs: which executable to load, the two translations to choose
// between, the reference words and the texts that name them.
struct summary_guest {
    // Passed to test_run_le_guest_polled and shown by SCOPED_TRACE and in every mismatch message.
    const char *exe;
    // run_guests hands one of these to run_and_compare; both are checked against the same expected
    // words.
    const guest_program *summarised, *plain;
    // Reference words in table order; word i is compared with the guest's 32-bit word at table +
    // 4*i.
    const u32 *expected;
    // Element count, not bytes: GUEST and MATRIX_GUEST divide the array's sizeof by one element's.
    size_t words;
    // Table that case_of searches to name a failing word; case_of reads its first entry without
    // looking at case_count, and every array given here has at least one entry.
    const case_name *cases;
    size_t case_count;
};

// Builds a summary_guest from a stem by token pasting. name_expected and name_cases must be arrays
// in scope here, not pointers, or sizeof would count a pointer's bytes. For stem sumchain it
// yields sumchain_program, sumchain_plain_program, sumchain_expected with its count, and two
// cases.
#define GUEST(exe, name) \
    {exe, &name##_program, &name##_plain_program, name##_expected, \
     sizeof name##_expected / sizeof name##_expected[0], name##_cases, sizeof name##_cases / sizeof name##_cases[0]}

// Same as GUEST but takes matrix_cases for every build, so the words of each matrix build are
// named by the one matrix layout; only the programs and the expected words differ per build.
#define MATRIX_GUEST(exe, name) \
    {exe, &name##_program, &name##_plain_program, name##_expected, \
     sizeof name##_expected / sizeof name##_expected[0], matrix_cases, sizeof matrix_cases / sizeof matrix_cases[0]}

// Run in this order by every run_guests pass; a failure in one guest does not stop the later ones,
// because the ASSERT in run_and_compare leaves only that call.
static const summary_guest guests[] = {
    GUEST("SUMCALLS.EXE", sumcalls),
    GUEST("ADVERSE.EXE", adverse),
    GUEST("SUMCHAIN.EXE", sumchain),
    GUEST("SUMIDIOM.EXE", sumidiom),
    GUEST("SUMSHAPE.EXE", sumshape),
    GUEST("SUMMIXED.EXE", summixed),
    GUEST("SUMSTACK.EXE", sumstack),
    GUEST("SLOTS.EXE", slots),
    GUEST("SUMFALL.EXE", sumfall),
    GUEST("SUMCHECK.EXE", sumcheck),
    GUEST("SUMORIG.EXE", sumorig),
    GUEST("SUMCORN.EXE", sumcorn),
    GUEST("SUMEMIT.EXE", sumemit),
    GUEST("SUMESPC.EXE", sumespc),
    GUEST("SUMEMITC.EXE", sumemitc),
    GUEST("SUMEMITS.EXE", sumemits),
    GUEST("SUMCMP.EXE", sumcmp),
    GUEST("SUMCMPR.EXE", sumcmpr),
    GUEST("SUMGESP0.EXE", sumgesp0),
    GUEST("SUMGESP1.EXE", sumgesp1),
    GUEST("SUMGESP2.EXE", sumgesp2),
    GUEST("SUMGESP3.EXE", sumgesp3),
    GUEST("SUMFLOW.EXE", sumflow),
    GUEST("SUMINDIR.EXE", sumindir),
    GUEST("SUMPATCH.EXE", sumpatch),
    GUEST("SUMSW0.EXE", sumsw0),
    GUEST("SUMSW1.EXE", sumsw1),
    GUEST("SUMSW2.EXE", sumsw2),
    GUEST("SUMSW3.EXE", sumsw3),
    GUEST("SUMSW4.EXE", sumsw4),
    GUEST("SUMSW5.EXE", sumsw5),
    GUEST("SUMSW6.EXE", sumsw6),
    GUEST("SUMSW7.EXE", sumsw7),
    GUEST("SUMSW8.EXE", sumsw8),
    GUEST("SUMSW9.EXE", sumsw9),
    GUEST("SUMSW10.EXE", sumsw10),
    MATRIX_GUEST("MTXO0.EXE", mtxo0),
    MATRIX_GUEST("MTXO1.EXE", mtxo1),
    MATRIX_GUEST("MTXO2R.EXE", mtxo2r),
    MATRIX_GUEST("MTXO2D.EXE", mtxo2d),
    MATRIX_GUEST("MTXOSRD.EXE", mtxosrd),
    MATRIX_GUEST("MTXO3F.EXE", mtxo3f),
#ifdef MATRIX_CLANG
    MATRIX_GUEST("MTXCL2R.EXE", mtxcl2r),
    MATRIX_GUEST("MTXCLZ.EXE", mtxclz),
#endif
};

// Finds the case that owns a word by scanning all entries and keeping the last one whose first is
// at most the word. For sumidiom word 40, firsts up to 39 qualify and 41 does not, so it returns
// the int 21h after a mov whose last bytes read as mov ah,4Ch.
static const char *case_of(const summary_guest &g, u32 word)
{
    // Starting value for a word below every first; reading cases[0] relies on case_count being at
    // least one.
    const char *what = g.cases[0].what;
    // No early exit: with rising firsts, the last match is the nearest case at or below the word.
    for (size_t i = 0; i < g.case_count; i++)
        if (g.cases[i].first <= word)
            what = g.cases[i].what;
    return what;
}

// Runs one translation of one guest in the given poll mode and checks every word of its result
// table against the reference.
static void run_and_compare(const summary_guest &g, const guest_program *prog, test_poll_mode poll)
{
    // The run returns the guest address of the result table; 0 is taken as no table.
    u32 table = test_run_le_guest_polled(g.exe, prog, poll);
    // A fatal assertion here returns from run_and_compare only, so no word is read from address 0
    // and run_guests goes on with the next guest.
    ASSERT_NE(table, 0u);
    // EXPECT_EQ goes on past a mismatch, so one run reports every differing word with its index
    // and case text; the cast keeps the address arithmetic in the guest's 32-bit space.
    for (size_t i = 0; i < g.words; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), g.expected[i])
            << g.exe << " word " << i << ": " << case_of(g, (u32)i);
}

/* Every guest in one translation and poll mode. */
static void run_guests(bool summarised, test_poll_mode poll)
{
    // Called once per pass, before the first guest runs, not once per guest.
    test_log_begin();
    for (const summary_guest &g : guests) {
        // Tags every failure inside, including the ASSERT_NE in run_and_compare, whose message
        // carries no executable name.
        SCOPED_TRACE(g.exe);
        // Both translations load the same executable name and are held to the same expected words.
        run_and_compare(g, summarised ? g.summarised : g.plain, poll);
    }
}

// Baseline: the translation with summaries, never polled.
TEST(CallSummaries, CallersSeeWhatTheReferenceCpuSees)
{
    run_guests(true, TEST_POLL_NONE);
}

/* A poll requested before the run: the first backward branch stores, calls
 * the service and reloads. */
TEST(CallSummaries, PollsInsideCalleesKeepTheResults)
{
    // Same guests and expected words as the unpolled test; only the poll mode passed down changes.
    run_guests(true, TEST_POLL_ONCE);
}

TEST(CallSummaries, PollsAtEveryBackwardBranchKeepTheResults)
{
    // Every backward branch polls, so each turn of a loop, such as the LOOP cases of SUMSTACK,
    // polls and must still leave the reference words.
    run_guests(true, TEST_POLL_ALWAYS);
}

// The translation without summaries in all three poll modes, against the same expected words; for
// SUMCHECK that translation also lacks checked bodies.
TEST(CallSummaries, TheTranslationWithoutSummariesAgrees)
{
    // Three passes in a row, each starting with its own test_log_begin; a failure in one pass does
    // not stop the next.
    run_guests(false, TEST_POLL_NONE);
    run_guests(false, TEST_POLL_ONCE);
    run_guests(false, TEST_POLL_ALWAYS);
}
