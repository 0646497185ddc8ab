/* translator.h: the ahead-of-time translator of 32-bit guest code into C++.
 *
 * The pieces: the guest image (objects, entry, code references), the profile
 * (program-specific facts), the analysis (entries, function bodies, flag
 * liveness) and the emitter (C++ sources, dispatch map, hook table,
 * program descriptor). */
#ifndef QUENDAR_TRANSLATOR_H
#define QUENDAR_TRANSLATOR_H

#include <Zydis/Zydis.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

/* ---- guest image ---------------------------------------------------------- */

#define OBJ_EXECUTABLE 0x0004u

struct xl_object {
    u32 base;
    u32 size;
    u32 flags;           /* LE object flags; bit 2 (4) marks code */
    std::vector<u8> bytes; /* the bytes its pages and fixups fill (at most size), as loaded; the
                            * rest is zero where no other object's bytes cover it */
};

struct xl_image {
    std::vector<xl_object> objects;
    u32 entry = 0;
    std::vector<u32> code_refs; /* addresses found in fixups (function pointers, tables) */
    u64 file_size = 0;          /* the input file, recorded in the descriptor so that */
    u32 file_crc = 0;           /* the runtime runs only that file (CRC-32 of it all) */
};

/* A flat binary loaded at base as one executable object; entry = base unless given. */
bool image_load_flat(xl_image *img, const std::string &path, u32 base, u32 entry, std::string *err);
/* An LE executable loaded at base through the runtime's LE reader. */
bool image_load_le(xl_image *img, const std::string &path, u32 base, std::string *err);

bool image_is_code(const xl_image &img, u32 addr);
/* Bytes at addr inside any object, as loaded; *avail is how many may be read
 * there (0 when outside): up to the end of the object's bytes that cover
 * addr, or a short window of the zero part that follows them. */
const u8 *image_bytes(const xl_image &img, u32 addr, u32 *avail);

/* ---- profile -------------------------------------------------------------- */

enum { PATCH_IMM, PATCH_MEM, PATCH_DISP };

struct xl_patch {
    u32 addr;        /* guest address of the instruction */
    int kind;        /* PATCH_IMM, PATCH_MEM or PATCH_DISP */
    std::string expr; /* C++ expression; '$' stands for the original value, address or displacement */
    std::string origin; /* "file:line" of the profile line that asked for it */
    bool from_rule = false; /* found by a rule once the functions were built */
};

/* Instruction shapes that a rule looks for inside named functions. */
enum xl_shape {
    SHAPE_CMP,     /* cmp r/m, imm */
    SHAPE_STORE,   /* mov [fixed address], imm */
    SHAPE_ADD,     /* add reg, imm */
    SHAPE_SUB,     /* sub reg, imm */
    SHAPE_MOV,     /* mov reg, imm */
    SHAPE_DISP,    /* any memory operand or lea with the displacement */
    SHAPE_DIVISOR, /* a read of a fixed address that is the divisor of a div/idiv in a range */
    SHAPE_ADDEND   /* add reg, [fixed address] */
};

#define RULE_EVERY (-1) /* count: at least one, all of them patched */

struct xl_rule_fn {
    u32 entry;
    int count;                   /* exact number of matches, or RULE_EVERY */
    std::vector<u32> matches;    /* filled by resolve_rules, in address order */
};

struct xl_rule {
    std::string label;           /* P1 .. P13, near, intro, .. */
    std::string origin;          /* "file:line" */
    std::string shape_text;      /* the shape as written */
    std::vector<xl_rule_fn> fns;
    int shape;
    int width = 0;               /* operand width in bits, 0: any */
    std::vector<u32> values;     /* immediates or displacement accepted */
    u32 addr = 0;                /* fixed address (store, divisor, addend) */
    u32 lo = 0, hi = 0;          /* divisor: range of the divide's address */
    int kind;                    /* PATCH_IMM, PATCH_MEM or PATCH_DISP */
    std::string expr;
};

struct xl_profile {
    std::vector<u32> entries;             /* extra entry addresses */
    std::map<u32, std::string> natives;   /* address -> native that replaces the routine */
    std::vector<std::pair<u32, std::string>> hooks; /* natives whose translated routine stays reachable */
    std::set<u32> noreturn;               /* routines that never return */
    std::map<u32, xl_patch> patches;
    std::vector<xl_rule> rules;           /* patches found by shape once the functions are built */
    std::vector<std::string> declarations; /* C++ declarations the patches need */
    /* "file:line" of the line that named each entry and each bound address */
    std::map<u32, std::string> entry_origin, native_origin;
};

/* Parses a profile text; on error returns false with "file:line: message". */
bool profile_parse(xl_profile *prof, const std::string &text, const std::string &name, std::string *err);
bool profile_load(xl_profile *prof, const std::string &path, std::string *err);

/* ---- decoded instructions --------------------------------------------------- */

struct xl_insn {
    u32 addr;
    bool ok;      /* false: bytes that are no instruction, or outside the code */
    ZydisDecodedInstruction zi;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    std::string text; /* lower-case Intel text as the traps report it */
};

/* Flag bits of the liveness sets. */
enum { F_CF = 1, F_ZF = 2, F_SF = 4, F_OF = 8, F_PF = 16, F_AF = 32, F_ALL = 63 };

/* How control leaves an instruction. */
enum xl_flow {
    FLOW_NEXT,      /* falls through */
    FLOW_JCC,       /* conditional: target or next */
    FLOW_JMP,       /* direct jump */
    FLOW_CALL,      /* direct call, then next (or never, for a noreturn callee) */
    FLOW_EXIT,      /* ret, indirect jump, far return, traps that end the block */
    FLOW_TERMINATE, /* INT 21h with AH = 4Ch: the program ends inside the service */
    FLOW_UNDECODABLE
};

struct xl_node {
    const xl_insn *in;
    xl_flow flow;
    u32 target;       /* jump or call target */
    bool tail;        /* jump target is another function's entry: tail call */
    u32 next;         /* fall-through address */
    bool has_next;
    std::vector<u32> succ; /* successors inside the function */
    int use, def;     /* flags read and written (def: always written) */
    int live_out;     /* flags live after the instruction */
    int df_in;        /* direction flag known at entry: 0, 1, or -1 unknown */
    bool label;       /* some branch inside the function targets it */
    std::vector<u32> cases; /* computed JMP through a jump table: its known targets */
    bool falls_off;   /* execution would run on into bytes that are not code */
    /* State traffic (summary.cpp): register bits (1 << register number,
     * eax..edi) and flag bits stored before the call-out or exit of this
     * instruction, reloaded after it, and stored before a poll of its branch.
     * The defaults store and reload everything. */
    int st_regs = 255, st_flags = F_ALL;
    int ld_regs = 255, ld_flags = F_ALL;
    int poll_regs = 255, poll_flags = F_ALL;
    /* A direct call or tail call of a function that has a second body for the code map
     * (summary.cpp): this site reads flags that the plain body leaves out. */
    bool to_map_body = false;
    /* A call checked on its return (summary.cpp, checked_bodies): in the
     * checked body, the bytes past the return address the callee is expected
     * to release; in the exact body, where it resumes.  -1: none. */
    int check_pop = -1;
};

struct xl_function {
    u32 entry;
    std::map<u32, xl_node> nodes; /* by guest address */
    bool needs_expect = false;
    bool ds_base = false;         /* loads DS somewhere: DS operands add the DS base */
    int entry_regs = 255;         /* registers and flags loaded from cpu at entry */
    int entry_flags = F_ALL;
    bool map_body = false;        /* the body the code map reaches: its RETs compute map_fret too */
    bool exact_body = false;      /* the exact body of a function with a checked body: entered after a failed check */
};

/* What a translated function does to the guest state as its direct callers
 * see it (summary.cpp).  Register sets are bits 1 << register number; stack
 * offsets count bytes above the function's entry esp (the return address is
 * at offsets 0 to 3). */
struct xl_summary {
    bool observes = false; /* may reach a call-out that sees all of cpu */
    bool precise = true;   /* every RET finds the expected return address */
    bool fallback = false; /* translated as without summaries: every site stores and reloads all */
    int ret_pop = -2;      /* bytes a RET releases past the return address; -2 none yet, -1 mixed */
    int use = 0;           /* registers whose value at entry it may read */
    int reads = 0;         /* of them, those it or a call-out may read before it writes them */
    int mod = 0;           /* registers whose value in cpu it may change */
    int pres = 255;        /* registers it gives back as they were at entry */
    int fin = 0;           /* flags it may read at entry whatever its callers read after it */
    int fthru = 0;         /* flags that may also reach a RET unchanged from entry */
    int fmod = 0;          /* flags whose value in cpu it may change */
    int fret = 0;          /* flags that some direct caller reads after it returns */
    int reach = 4;         /* its stack writes lie below this offset (INT_MAX: anywhere) */
    bool wild = false;     /* may write through a pointer not formed from its own esp */
    bool leaks = false;    /* may hand a pointer into its caller's frame back to it */
    bool numbered_ret = false; /* may return, or tail-call, with esp moved to a stack at a number */
    int ret_moved_from = 0; /* registers whose entry value (moved by a constant) esp may come back from */
    int ptr_regs = 0;      /* registers that may hold a stack address when it returns */
    /* Pointers read from the caller's frame (keyed by the offset of the word
     * they were read from, 4 and up: its arguments and beyond): argw, the
     * bytes [lo, hi) relative to such a pointer that it may write through it
     * and nothing else; argbad, words whose value may be put to any other use
     * (kept, passed on, handed back, combined); argany: any word of the
     * caller's frame may be.  Writes counted in argw are not wild. */
    std::map<int, std::pair<int, int>> argw;
    std::set<int> argbad;
    std::set<int> argbytes; /* bytes of the caller's frame whose values may be put to any use */
    /* Reads through such a pointer whose values flow on: the bytes relative
     * to it (argr), or anywhere (argrany).  A value read through the pointer
     * from word o carries the key o + (1 << 20) in argw, argbad and rets. */
    std::map<int, std::pair<int, int>> argr;
    std::set<int> argrany;
    /* registers that may hold such a pointer at a RET: register -> word's
     * offset and the displacement from it (INT_MIN: not known) */
    std::map<int, std::pair<int, int>> rets;
    bool argany = false;
    bool reads_stale = false; /* may read a stack word below the caller's top that its own activation has not written */
};

/* What a translation may grow to; a damaged or hostile input stops with an
 * error naming the limit instead of taking all memory. */
struct xl_limits {
    u64 functions = 65536;             /* entries, each one host function */
    u64 insns = 2000000;               /* instructions decoded, and in all functions with their copies;
                                          also the cases of computed jumps in all functions */
    u64 output_bytes = 512ull << 20;   /* generated C++ */
    u64 rounds = 32;                   /* analyses of the whole program, each after stores into code
                                          found by the one before reached bytes it took as fixed */
};

struct xl_program {
    xl_image image;
    xl_profile profile;
    std::string prefix;               /* "game" or "movie" */
    std::set<u32> entries;            /* every translated entry */
    std::map<u32, xl_insn> insns;     /* decode cache */
    std::map<u32, xl_function> functions;
    std::set<u32> noreturn;           /* routines that never return (profile and found) */
    std::set<u32> code_written;       /* code bytes that translated code stores to */
    /* the constant stores among those writes: address, width in bytes, value */
    std::set<std::tuple<u32, u32, u32>> code_stores;
    std::set<u32> terminates;         /* INT 21h met with AH = 4Ch on every path (find_entries) */
    xl_limits limits;
    u64 insns_built = 0;              /* instructions in the functions built so far, copies included */
    u64 cases_built = 0;              /* cases of computed jumps in them */
    u64 noreturn_builds = 0;          /* bodies find_noreturn built: each routine's once, and once
                                         more per newly found routine it calls */
    u64 table_slots_read = 0;         /* slots of jump tables read for the cases of computed jumps */
    u64 frame_slot_steps = 0;         /* words of frames weighed against the accesses overlapping them */
    u64 caller_flag_steps = 0;        /* functions whose callers' flags compute_summaries worked out:
                                         each once a round, and once more each time its fret grew */
    std::string error;                /* set when a limit is passed: the translation stops */
    std::map<u32, xl_summary> summaries; /* per translated function, once computed */
    std::map<u32, xl_function> map_bodies; /* second bodies for the code map (summary.cpp) */
    std::set<u32> direct_bodies;      /* functions with a direct-call body */
    std::set<u32> direct_compares;    /* of them, those whose body compares its return address */
    /* Functions translated without summaries whose calls of code not
     * followed are checked on return instead: the body that runs, under the
     * function's own name (summary.cpp); the exact body stays in functions. */
    std::map<u32, xl_function> checked_bodies;
    bool call_checks = true;
    /* Functions that may run on a stack whose addresses the program names as
     * numbers (summary.cpp): their frames count as reachable from entry. */
    std::set<u32> exposed;
    /* Flags that code entered through the code map may read at its entry
     * (stored before every indirect CALL), and flags that whatever a body
     * entered through the map returns to may read (computed by its RETs). */
    int map_fin = F_ALL, map_fret = F_ALL;
    /* A JMP through a register loaded from a table further up (on a path
     * back to it) keeps the table's targets inside its routine as cases
     * (analysis.cpp). */
    bool inner_jumps = true;
    /* Words of a frame nothing else can see may live in host variables
     * (frameslots.cpp); the functions that a caller may hand an address
     * below its stack top are worked out once, before the first body. */
    bool frame_slots = true;
    /* A byte register's value read from the variable it was written to,
     * not masked from its register (emit.cpp, lo8_state). */
    bool low_bytes = true;
    bool slot_unsafe_done = false, slot_unsafe_all = false;
    std::set<u32> slot_unsafe;
    /* patched instructions whose patch the emitter put into the code (or
     * that it left out whole, since nothing reads what they compute): any
     * other is an error (emit_program), never a silent constant */
    std::set<u32> patches_applied;
};

const xl_insn &decode_at(xl_program *p, u32 addr);
/* A CALL of the instruction right after it: a push of that address, no call. */
bool xl_call_to_next(const xl_insn &in);
/* Records the first limit passed in p->error (translation stops there). */
void xl_limit_passed(xl_program *p, const std::string &what);
/* Collects every entry: the image entry, code references, profile entries and
 * every direct CALL target reachable from them. */
void find_entries(xl_program *p);
/* Marks the routines that never return: every path ends in the DOS terminate
 * call or in a call of another such routine.  Call after find_entries; then
 * find the entries again, since no code follows a call of such a routine. */
void find_noreturn(xl_program *p);
/* Whether the program stores into the bytes of immediate field k (0 or 1). */
bool xl_imm_written(const xl_program *p, const xl_insn &in, int k);
/* A near JMP, Jcc or CALL whose displacement the program rewrites. */
bool xl_branch_rewritten(const xl_program *p, const xl_insn &in);
/* A JMP or Jcc of that kind: a computed jump (FLOW_EXIT) whose cases are
 * every instruction of its function. */
bool xl_computed_branch(const xl_program *p, const xl_node &n);
/* Whether the code writes found by build_functions reach bytes that the
 * entry search and the functions took as fixed (an immediate that sets AH,
 * an INT vector, a branch displacement) beyond those known as written then:
 * the analysis must then be run again knowing them. */
bool xl_flow_bytes_newly_written(const xl_program *p, const std::set<u32> &known_written, size_t known_stores);
/* The whole analysis: entries, routines that never return, entries again,
 * and the functions, repeated while the program's stores into its code turn
 * out to rewrite bytes that the control flow was read from.  Stops at the
 * first limit passed (p->error). */
void analyse_program(xl_program *p);
/* Builds each entry's function: body, successors, flag liveness, df state. */
void build_functions(xl_program *p);
void build_function(xl_program *p, u32 entry, xl_function *f);
/* A backward data flow over f's nodes whose values only grow from none:
 * passes(s) is what node s hands its predecessors, from its value (bits that
 * only grow with it), and step(a, from_succ) works out node a's value from
 * the union of what its successors hand it and says whether it changed.
 * Every node is stepped once, last address first, and then each node whose
 * union gained bits, until nothing changes: the fixed point that passes over
 * all nodes until none changes reach, with steps bounded by the nodes times
 * the bits a union can gain, and work per change by the node's predecessors
 * (passes may need one each per node of a chain of jumps that runs against
 * their order, and a jump with every instruction for cases would be worked
 * out again at each change of any of them). */
void xl_backward_flow(const xl_function &f, const std::function<u64(u32)> &passes,
                      const std::function<bool(u32, u64)> &step);
/* Works out every function's summary and, from the summaries, the stores and
 * reloads around each call-out and exit, and the second bodies that the
 * code map reaches. */
void compute_summaries(xl_program *p);
/* The words of stack state (pushed registers, addresses held in the frame)
 * that the stack analyses of this process have made or looked at so far:
 * the states of a function's instructions share the words they have in
 * common, and a step looks only at the words it may change or read. */
u64 xl_stack_words_touched(void);

/* ---- frame slots (frameslots.cpp) ----------------------------------------------- */

/* The words of a function's frame that its host code keeps in host
 * variables: their offsets from the entry esp (below the return address),
 * and the memory operands (instruction, operand index) that are one of them. */
struct xl_frame_slots {
    std::set<int> offsets;
    std::map<std::pair<u32, int>, int> access;
};
/* Empty unless every access that may overlap a word is the function's own
 * plain 32-bit access at its exact height and nothing else can see the frame
 * while the function runs (see frameslots.cpp and the README). */
xl_frame_slots frame_slots(xl_program *p, const xl_function &f);

/* ---- rules (rules.cpp) ------------------------------------------------------- */

/* Whether instruction node n of f has the rule's shape. */
bool rule_matches(const xl_program *p, const xl_function &f, const xl_node &n, const xl_rule &r);
/* Finds every rule's instructions in its functions and adds them to the
 * patches.  Call after build_functions.  Errors name the rule's profile line:
 * a function that is not translated, a count that differs, an instruction
 * that two rules (or a rule and a patch line) claim. */
bool resolve_rules(xl_program *p, std::string *err);
/* Whether the profile's facts fit the program as translated: every entry
 * and bound address at the start of code (not inside an instruction of a
 * translated function), a hook's name bound nowhere else, no native named
 * as a translated function, and every patch line at the start of a
 * translated instruction that has the operand its kind replaces and whose
 * bytes the program does not rewrite.  Call after resolve_rules; errors
 * name the profile line. */
bool check_profile(xl_program *p, std::string *err);
/* The listing: natives, hooks, direct calls of natives per caller, each
 * rule's matches with their text. */
std::string program_listing(const xl_program *p);
/* One line: entries, translated functions, natives, hooks, matches per rule label. */
std::string program_summary(const xl_program *p);

/* ---- output --------------------------------------------------------------- */

struct xl_options {
    std::string out_dir;
    int parts = 4;
    std::string program_name;  /* descriptor name, e.g. "QUENDAR" */
    std::string host_file;     /* relative to root_dir */
    std::string dos_path;
    u32 load_base = 0;
    bool emit_image = false;   /* also emit the image bytes and a loader (tests) */
};

/* Writes <prefix>_decls.h, <prefix>_part<N>.cpp and <prefix>_map.cpp. */
bool emit_program(xl_program *p, const xl_options &opt, std::string *err);
/* The C++ text of one function (used by the emitter and the tests). */
std::string emit_function(xl_program *p, const xl_function &f);
std::string fn_name(const xl_program *p, u32 addr);

/* ---- x87 (emit_x87.cpp) ------------------------------------------------------ */

/* Whether the instruction is an x87 one (opcodes D8h to DFh). */
bool x87_insn(const xl_insn &in);
/* Appends the statements of an x87 instruction; mem_addr[i] names the computed
 * address of memory operand i.  False: not carried out (the unimplemented trap). */
bool emit_x87(const xl_insn &in, const std::string *mem_addr, std::string *out);
/* Flags that an x87 instruction reads or writes (FCMOVcc, FCOMI and relatives). */
void x87_flag_effects(const xl_insn &in, int *use, int *def);

/* printf into a std::string of any length. */
std::string xl_fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

#endif
