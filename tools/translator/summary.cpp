/* summary.cpp: what each translated function does to the guest registers and
 * flags as its direct callers see them, and the stores and reloads that follow.
 *
 * A function's summary says which registers it may read at entry (use) and
 * change in cpu (mod), which it gives back as they were (pres), which flags it
 * reads at entry (fin), may pass unchanged to a RET (fthru) and may change
 * (fmod), which flags its direct callers read after it returns (fret), and
 * whether it can reach a call-out that sees all of cpu (observes: INT,
 * indirect and far calls, natives, an exit to unknown code).  A poll of the
 * periodic service is none: the service needs every register in cpu, so a
 * function that may poll reads every register it has not written before, but
 * it gives back every register and flag word as it found them.  All of it rests on the stack analysis: a function is precise when
 * every RET is sure to find the return address its caller pushed, which
 * needs every stack write placed exactly or known to miss; any other function
 * is opaque to its callers.  A direct CALL of a function that observes
 * nothing stores only the dirty registers and flags that the callee reads or
 * may change, and reloads only what it may change; a RET computes and stores
 * only the flags some direct caller reads, and the code map reaches a second
 * body whose RETs compute them all.
 *
 * Registers and flags are tracked as dirty (the variable may differ from cpu)
 * from entry on; every store point stores only dirty ones: a clean variable
 * holds what cpu holds. */
#include "translator.h"

#include <climits>
#include <algorithm>
#include <bitset>
#include <deque>
#include <functional>
#include <map>
#include <memory>

enum { RB_ESP = 1 << 4, RB_EBP = 1 << 5, RB_ALL = 255 };

/* ---- maps of stack words shared between states ---------------------------------- */

/* A map from a height of the stack to a value whose copies share their
 * nodes.  The stack analysis keeps a state for every instruction, and a
 * function that pushes or stores n words would hold n maps of up to n words
 * each if they were copied; here a change copies only the path to the word
 * it changes (an AVL tree), and a copy costs nothing. */
struct hmap_node;
typedef std::shared_ptr<const hmap_node> hmap_ptr;
struct hmap_node {
    int key, value, height, size;
    int min_value, max_value; /* of the subtree */
    hmap_ptr left, right;
};

static u64 hmap_nodes_touched; /* made or walked, in this process, for xl_stack_words_touched */

u64 xl_stack_words_touched(void) { return hmap_nodes_touched; }

static int hmap_height(const hmap_ptr &t) { return t ? t->height : 0; }
static int hmap_size(const hmap_ptr &t) { return t ? t->size : 0; }

static hmap_ptr hmap_make(const hmap_ptr &l, int key, int value, const hmap_ptr &r)
{
    auto n = std::make_shared<hmap_node>();
    hmap_nodes_touched++;
    n->key = key;
    n->value = value;
    n->left = l;
    n->right = r;
    n->height = std::max(hmap_height(l), hmap_height(r)) + 1;
    n->size = hmap_size(l) + hmap_size(r) + 1;
    n->min_value = n->max_value = value;
    for (const hmap_ptr &c : {l, r})
        if (c) {
            n->min_value = std::min(n->min_value, c->min_value);
            n->max_value = std::max(n->max_value, c->max_value);
        }
    return n;
}

/* The node of l, key, r with its subtrees' heights at most one apart, when
 * they were at most two apart. */
static hmap_ptr hmap_balance(const hmap_ptr &l, int key, int value, const hmap_ptr &r)
{
    if (hmap_height(l) > hmap_height(r) + 1) {
        if (hmap_height(l->left) >= hmap_height(l->right))
            return hmap_make(l->left, l->key, l->value, hmap_make(l->right, key, value, r));
        return hmap_make(hmap_make(l->left, l->key, l->value, l->right->left), l->right->key, l->right->value,
                         hmap_make(l->right->right, key, value, r));
    }
    if (hmap_height(r) > hmap_height(l) + 1) {
        if (hmap_height(r->right) >= hmap_height(r->left))
            return hmap_make(hmap_make(l, key, value, r->left), r->key, r->value, r->right);
        return hmap_make(hmap_make(l, key, value, r->left->left), r->left->key, r->left->value,
                         hmap_make(r->left->right, r->key, r->value, r->right));
    }
    return hmap_make(l, key, value, r);
}

static hmap_ptr hmap_set(const hmap_ptr &t, int key, int value)
{
    if (!t)
        return hmap_make(nullptr, key, value, nullptr);
    if (key < t->key) {
        hmap_ptr l = hmap_set(t->left, key, value);
        return l == t->left ? t : hmap_balance(l, t->key, t->value, t->right);
    }
    if (key > t->key) {
        hmap_ptr r = hmap_set(t->right, key, value);
        return r == t->right ? t : hmap_balance(t->left, t->key, t->value, r);
    }
    return t->value == value ? t : hmap_make(t->left, key, value, t->right);
}

/* t without its smallest key, which goes to *key and *value */
static hmap_ptr hmap_take_min(const hmap_ptr &t, int *key, int *value)
{
    if (!t->left) {
        *key = t->key;
        *value = t->value;
        return t->right;
    }
    return hmap_balance(hmap_take_min(t->left, key, value), t->key, t->value, t->right);
}

static hmap_ptr hmap_erase(const hmap_ptr &t, int key)
{
    if (!t)
        return t;
    if (key < t->key) {
        hmap_ptr l = hmap_erase(t->left, key);
        return l == t->left ? t : hmap_balance(l, t->key, t->value, t->right);
    }
    if (key > t->key) {
        hmap_ptr r = hmap_erase(t->right, key);
        return r == t->right ? t : hmap_balance(t->left, t->key, t->value, r);
    }
    if (!t->right)
        return t->left;
    int k, v;
    hmap_ptr r = hmap_take_min(t->right, &k, &v);
    return hmap_balance(t->left, k, v, r);
}

/* Calls fn(key, value) for the keys in [lo, hi], smallest first. */
static void hmap_range(const hmap_ptr &t, long long lo, long long hi, const std::function<void(int, int)> &fn)
{
    if (!t)
        return;
    hmap_nodes_touched++;
    if (lo < t->key)
        hmap_range(t->left, lo, hi, fn);
    if (lo <= t->key && t->key <= hi)
        fn(t->key, t->value);
    if (t->key < hi)
        hmap_range(t->right, lo, hi, fn);
}

static void hmap_flatten(const hmap_ptr &t, std::vector<std::pair<int, int>> *out)
{
    hmap_range(t, LLONG_MIN, LLONG_MAX, [&](int k, int v) { out->push_back({k, v}); });
}

struct hmap {
    hmap_ptr root;

    bool empty() const { return !root; }
    void clear() { root = nullptr; }
    const int *find(int key) const
    {
        for (const hmap_node *n = root.get(); n; n = key < n->key ? n->left.get() : n->right.get())
            if (n->key == key)
                return &n->value;
        return nullptr;
    }
    void set(int key, int value) { root = hmap_set(root, key, value); }
    void erase(int key) { root = hmap_erase(root, key); }
    /* the words with keys in [lo, hi], smallest first */
    void each(long long lo, long long hi, const std::function<void(int, int)> &fn) const { hmap_range(root, lo, hi, fn); }
    void each(const std::function<void(int, int)> &fn) const { hmap_range(root, LLONG_MIN, LLONG_MAX, fn); }
    /* drops the keys in [lo, hi] */
    void erase_range(long long lo, long long hi)
    {
        std::vector<int> keys;
        each(lo, hi, [&](int k, int) { keys.push_back(k); });
        for (int k : keys)
            erase(k);
    }
    bool operator==(const hmap &o) const
    {
        if (root == o.root)
            return true;
        if (hmap_size(root) != hmap_size(o.root))
            return false;
        std::vector<std::pair<int, int>> a, b;
        hmap_flatten(root, &a);
        hmap_flatten(o.root, &b);
        return a == b;
    }
};

/* The keys of the words that bytes [lo, hi), counted from the entry esp, overlap
 * (a word at key k spans bytes -k to -k + 4): from 1 - hi to 3 - lo. */
static long long overlap_lo(long long, long long hi) { return 1 - hi; }
static long long overlap_hi(long long lo, long long) { return 3 - lo; }

static const int UNKNOWN = INT_MIN;

/* ---- one instruction ---------------------------------------------------------- */

static int reg_bit(ZydisRegister r)
{
    if (r == ZYDIS_REGISTER_NONE)
        return 0;
    ZydisRegisterClass c = ZydisRegisterGetClass(r);
    int id = ZydisRegisterGetId(r);
    if (c == ZYDIS_REGCLASS_GPR8)
        return id < 8 ? 1 << (id & 3) : 0;
    if (c == ZYDIS_REGCLASS_GPR16 || c == ZYDIS_REGCLASS_GPR32)
        return id < 8 ? 1 << id : 0;
    return 0;
}

/* Registers an instruction reads and writes; a write of fewer than 32 bits
 * also reads the register (the other bits are kept). */
static void reg_effects(const xl_insn &in, int *read, int *write)
{
    *read = *write = 0;
    if (!in.ok)
        return;
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            int b = reg_bit(o.reg.value);
            if (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ)
                *read |= b;
            if (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) {
                *write |= b;
                if (o.size < 32 || (o.actions & ZYDIS_OPERAND_ACTION_CONDWRITE))
                    *read |= b;
            }
        } else if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            *read |= reg_bit(o.mem.base) | reg_bit(o.mem.index);
        }
    }
    switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_INSB: case ZYDIS_MNEMONIC_INSW: case ZYDIS_MNEMONIC_INSD:
    case ZYDIS_MNEMONIC_OUTSB: case ZYDIS_MNEMONIC_OUTSW: case ZYDIS_MNEMONIC_OUTSD:
        /* the element loop moves esi, edi and ecx as far as it runs */
        *read |= 0xC7;  /* eax, ecx, edx, esi, edi */
        *write |= 0xC3; /* eax, ecx, esi, edi; every write is partial */
        break;
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR:
    case ZYDIS_MNEMONIC_CMPXCHG: case ZYDIS_MNEMONIC_CMPXCHG8B:
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
        *read |= *write | 2; /* kept when the condition fails */
        break;
    case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_PUSHA:
    case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_POPA:
        *read = *write = RB_ALL;
        break;
    case ZYDIS_MNEMONIC_ENTER: case ZYDIS_MNEMONIC_LEAVE:
        *read |= RB_ESP | RB_EBP;
        *write |= RB_ESP | RB_EBP;
        break;
    default:
        break;
    }
}

static int flag_bits(ZydisAccessedFlagsMask m)
{
    int f = 0;
    if (m & ZYDIS_CPUFLAG_CF) f |= F_CF;
    if (m & ZYDIS_CPUFLAG_ZF) f |= F_ZF;
    if (m & ZYDIS_CPUFLAG_SF) f |= F_SF;
    if (m & ZYDIS_CPUFLAG_OF) f |= F_OF;
    if (m & ZYDIS_CPUFLAG_PF) f |= F_PF;
    if (m & ZYDIS_CPUFLAG_AF) f |= F_AF;
    return f;
}

/* Flags whose variables the instruction may assign. */
static int flag_writes(const xl_node &n)
{
    int w = n.def;
    const xl_insn &in = *n.in;
    if (in.ok && in.zi.cpu_flags) {
        const ZydisAccessedFlags *a = in.zi.cpu_flags;
        w |= flag_bits(a->modified | a->set_0 | a->set_1 | a->undefined);
    }
    if (in.ok && n.use && !n.def && in.zi.mnemonic != ZYDIS_MNEMONIC_PUSHFD && in.zi.mnemonic != ZYDIS_MNEMONIC_PUSHF &&
        in.zi.mnemonic != ZYDIS_MNEMONIC_LAHF && n.flow != FLOW_JCC)
        w |= n.use; /* shifts and string compares that may keep or write them */
    return w;
}

static bool is_native(const xl_program *p, u32 a) { return p->profile.natives.count(a) != 0; }

/* How an instruction meets the rest of the program. */
enum site_kind {
    SITE_PLAIN,
    SITE_CALL,      /* direct CALL of a translated function */
    SITE_OBSERVER,  /* call-out that sees all of cpu and may change it, then continues */
    SITE_RET,       /* near RET */
    SITE_EXIT,      /* other exits: RETF, IRETD, indirect JMP, HLT */
    SITE_END        /* traps and calls that never come back: no store needed */
};

static site_kind site_of(const xl_program *p, const xl_node &n)
{
    const xl_insn &in = *n.in;
    if (!in.ok || n.flow == FLOW_UNDECODABLE)
        return SITE_END;
    ZydisMnemonic m = in.zi.mnemonic;
    if (n.flow == FLOW_CALL) {
        if (!image_is_code(p->image, n.target) && !is_native(p, n.target))
            return SITE_END; /* rt_undecodable */
        if (p->noreturn.count(n.target) || is_native(p, n.target) || !p->functions.count(n.target))
            return SITE_OBSERVER;
        return SITE_CALL;
    }
    if (n.flow == FLOW_TERMINATE || m == ZYDIS_MNEMONIC_INT)
        return SITE_OBSERVER;
    if (xl_call_to_next(in))
        return SITE_PLAIN; /* a push of the next address */
    if (m == ZYDIS_MNEMONIC_CALL) {
        /* indirect or far: a call-out only in the forms that are carried out */
        const ZydisDecodedOperand &o = in.ops[0];
        bool mem_ok = o.type != ZYDIS_OPERAND_TYPE_MEMORY ||
                      (o.mem.type == ZYDIS_MEMOP_TYPE_MEM && (o.mem.base == ZYDIS_REGISTER_NONE || reg_bit(o.mem.base)) &&
                       (o.mem.index == ZYDIS_REGISTER_NONE || reg_bit(o.mem.index)));
        if (in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR)
            return o.type == ZYDIS_OPERAND_TYPE_MEMORY && in.zi.operand_width == 32 && mem_ok ? SITE_OBSERVER : SITE_PLAIN;
        if (o.type == ZYDIS_OPERAND_TYPE_POINTER || in.zi.operand_width != 32 || !mem_ok ||
            (o.type == ZYDIS_OPERAND_TYPE_MEMORY && o.size != 32) ||
            (o.type == ZYDIS_OPERAND_TYPE_REGISTER && !reg_bit(o.reg.value)))
            return SITE_PLAIN;
        return SITE_OBSERVER;
    }
    if (m == ZYDIS_MNEMONIC_RET && in.zi.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR)
        return SITE_RET;
    if (n.flow == FLOW_EXIT)
        return SITE_EXIT;
    return SITE_PLAIN;
}

/* A call whose flags are read only by the translated code it runs (which
 * reads at most map_fin at its entry) and by the code after it, which may
 * find them unchanged: an indirect or far CALL, or a direct call of a
 * routine that never returns.  INT and the natives count as reading every
 * flag. */
static bool passes_flags(const xl_program *p, const xl_node &n)
{
    if (site_of(p, n) != SITE_OBSERVER || !n.in->ok || n.in->zi.mnemonic != ZYDIS_MNEMONIC_CALL)
        return false;
    return n.flow != FLOW_CALL || (!is_native(p, n.target) && p->functions.count(n.target));
}

static bool is_poll(const xl_node &n)
{
    return (n.flow == FLOW_JCC || n.flow == FLOW_JMP) && !n.tail && n.target <= n.in->addr;
}

/* ---- stack use: does every RET find the expected return address? -------------
 *
 * Heights count bytes below the entry esp.  Every register but esp carries
 * where its value comes from: a known height (it holds entry esp - height),
 * P_ANY (formed from esp in a way not followed) or P_NONE (not formed from
 * this activation's esp: entry values, loads, constants).  A write to memory
 * is placed when its address is a known height plus a displacement; a write
 * through a P_ANY address, an index or a repeated string store into the
 * stack cannot be placed and may hit anything: the saved words are
 * forgotten, the return address may have changed, and the callers' frames
 * too.  A write through a P_NONE address reaches this frame only when an
 * address of the frame has left the function (esc): pushed, stored (esp
 * itself too), handed to a callee or a service in a register, or handed back
 * by a callee.  A write to a fixed address reaches it only when the stack
 * lies at a number the program knows (numbered: esp loaded from elsewhere,
 * here or in a caller), which counts as esc as well. */

enum { P_NONE = INT_MIN, P_ANY = INT_MIN + 1 };
static const int REACH_ANY = INT_MAX;
static const int HEIGHT_LIMIT = 1 << 20; /* heights past this are not followed */
static const int ARG_MIXED = -1;  /* read from one of several words of the caller's frame */
static const int ARGD_ANY = INT_MIN; /* formed from such a word in a way not followed */
static const int DEREF = HEIGHT_LIMIT; /* key of the values read through the pointer in word o: DEREF + o */
static const int INIT_SPAN = 2048; /* bytes of the frame whose writes are followed */

static bool stack_ptr(int v) { return v != P_NONE; }
static bool known_height(int v) { return v != P_NONE && v != P_ANY; }

struct stack_state {
    bool seen = false;
    int h = 0;                 /* esp as a height; UNKNOWN when not known */
    int ptr[8] = {P_NONE, P_NONE, P_NONE, P_NONE, P_NONE, P_NONE, P_NONE, P_NONE};
    /* For a register of ptr P_ANY: the one height it holds when it holds an
     * address of this stack at all (paths joined where it held that address
     * on some and no stack address on the others), or P_NONE when it may
     * hold any.  Kept only while no instruction writes the register. */
    int maybe[8] = {P_NONE, P_NONE, P_NONE, P_NONE, P_NONE, P_NONE, P_NONE, P_NONE};
    int entry = RB_ALL;        /* registers that hold their entry value */
    bool esc = false;          /* an address of this frame has left the function */
    int esc_deep = P_NONE;     /* the deepest height of such an address that was known when it left */
    bool numbered = false;     /* esp came from a value not formed from it: the stack's words have numbers the program knows */
    bool moved = false;        /* this activation set esp so, and has not set it back to a known height since */
    int moved_from = 0;        /* registers whose entry value esp was set from since (the caller judges them) */
    int lost = 0;              /* registers a call-out may have changed: no stack address known, no number either */
    int same = 0;              /* registers holding esp moved by constants alone: this stack, at a height maybe not known */
    hmap slots;                /* height -> register whose entry value the word there holds */
    /* A register holding a word read from the caller's frame: the word's
     * offset above the entry esp (4 and up; 0 none, ARG_MIXED), plus argd
     * (ARGD_ANY: a value computed from it). */
    int arg[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int argd[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    /* Words of this frame that hold an address of it which has not left the
     * function: height of the word -> height it points to (P_ANY: some
     * address of the stack, or none). */
    hmap held;
    hmap stale;                /* such addresses left in words the top moved past, as held */
    std::bitset<INIT_SPAN> init; /* bytes of this frame (bit height - 1) surely written in this activation */

    bool operator==(const stack_state &o) const
    {
        for (int r = 0; r < 8; r++)
            if (ptr[r] != o.ptr[r] || maybe[r] != o.maybe[r] || arg[r] != o.arg[r] || argd[r] != o.argd[r])
                return false;
        return seen == o.seen && h == o.h && entry == o.entry && esc == o.esc && esc_deep == o.esc_deep &&
               numbered == o.numbered && moved == o.moved && moved_from == o.moved_from &&
               lost == o.lost && same == o.same && slots == o.slots && held == o.held && stale == o.stale && init == o.init;
    }
};

static void join_stale_word(hmap *to, int key, int value)
{
    const int *t = to->find(key);
    if (!t)
        to->set(key, value);
    else if (*t != value)
        to->set(key, P_ANY);
}

static void join_stale(hmap *to, const hmap &from)
{
    if (to->root == from.root)
        return;
    from.each([&](int k, int v) { join_stale_word(to, k, v); });
}

/* Registers that hold esp moved by constants: of a known height or in same. */
static int on_this_stack(const stack_state &s)
{
    int m = s.same;
    for (int r = 0; r < 8; r++)
        if (r != 4 && known_height(s.ptr[r]))
            m |= 1 << r;
    return m;
}

/* The one height a register holds, if any, on two joined paths (its ptr and
 * maybe on each): P_NONE when it may hold two heights or one not known. */
static int join_maybe(int a, int ma, int b, int mb)
{
    int ha = known_height(a) ? a : a == P_ANY ? ma : P_NONE;
    int hb = known_height(b) ? b : b == P_ANY ? mb : P_NONE;
    if ((a == P_ANY && ma == P_NONE) || (b == P_ANY && mb == P_NONE))
        return P_NONE;
    if (ha != P_NONE && hb != P_NONE && ha != hb)
        return P_NONE;
    return ha != P_NONE ? ha : hb;
}

static void merge_stack(stack_state *to, const stack_state &from)
{
    if (!to->seen) {
        *to = from;
        to->seen = true;
        return;
    }
    const bool reached = to->esc || from.esc;
    if (to->h != from.h)
        to->h = UNKNOWN;
    /* a register that holds an address of this stack on every path (of a
     * known height, esp moved by constants, or a frame pointer a callee
     * gave back) still does; one of them on some path only may be a number */
    int here_to = on_this_stack(*to), here_from = on_this_stack(from);
    int kept_to = here_to | to->lost, kept_from = here_from | from.lost;
    to->same = here_to & here_from;
    to->lost = kept_to & kept_from & ~to->same;
    for (int r = 0; r < 8; r++) {
        int m = join_maybe(to->ptr[r], to->maybe[r], from.ptr[r], from.maybe[r]);
        if (to->ptr[r] != from.ptr[r])
            to->ptr[r] = stack_ptr(to->ptr[r]) || stack_ptr(from.ptr[r]) ? P_ANY : P_NONE;
        to->maybe[r] = to->ptr[r] == P_ANY ? m : P_NONE;
    }
    to->entry &= from.entry;
    to->esc = to->esc || from.esc;
    to->esc_deep = std::max(to->esc_deep, from.esc_deep);
    to->numbered = to->numbered || from.numbered;
    to->moved = to->moved || from.moved;
    to->moved_from |= from.moved_from;
    if (to->slots.root != from.slots.root) {
        std::vector<int> gone;
        to->slots.each([&](int k, int v) {
            const int *f = from.slots.find(k);
            if (!f || *f != v)
                gone.push_back(k);
        });
        for (int k : gone)
            to->slots.erase(k);
    }
    for (int r = 0; r < 8; r++)
        if (to->arg[r] != from.arg[r]) {
            to->arg[r] = to->arg[r] || from.arg[r] ? ARG_MIXED : 0;
            to->argd[r] = 0;
        } else if (to->argd[r] != from.argd[r]) {
            to->argd[r] = ARGD_ANY;
        }
    /* a word that holds an address on one path only may hold it or not.
     * Where the frame has been reached on either path, the words of the
     * join are not followed: the addresses they hold on any path leave the
     * function at once, and such a word leaves its one address.  (A path on
     * which the frame was reached follows no word: every address stored in
     * one left when it was stored.) */
    if (to->held.root != from.held.root) {
        from.held.each([&](int k, int v) {
            const int *t = to->held.find(k);
            if (!t)
                to->held.set(k, reached ? v : P_ANY);
            else if (*t != v)
                to->held.set(k, P_ANY);
        });
        if (!reached) {
            hmap before = to->held;
            before.each([&](int k, int) {
                if (!from.held.find(k))
                    to->held.set(k, P_ANY);
            });
        }
    }
    join_stale(&to->stale, from.stale);
    to->init &= from.init;
}

struct stack_result {
    bool precise = true;
    bool fallback = false;
    int ret_pop = -2;
    int pres = RB_ALL;
    int reach = 4;
    bool wild = false;
    bool leaks = false;
    std::set<u32> exposes;     /* functions it calls or enters while on a numbered stack */
    bool exposes_all = false;  /* an indirect call or jump while on one: any function may run there */
    std::map<int, std::pair<int, int>> argw;
    std::set<int> argbad;
    std::set<int> argbytes;
    std::map<int, std::pair<int, int>> rets;
    std::map<int, std::pair<int, int>> argr;
    std::set<int> argrany;
    bool argany = false;
    bool reads_stale = false;
    bool numbered_ret = false; /* a RET or tail call reached on a stack at a number it moved esp to */
    /* The function analysed, and for each flag writer asked about so far
     * whether its flags tell the code that goes on nothing (flags_unlearnt). */
    const xl_program *prog = nullptr;
    const xl_function *fn = nullptr;
    std::map<u32, bool> unlearnt;
    int ptr_regs = 0;          /* registers that may hold a stack address at a RET */
    int ret_moved_from = 0;    /* as moved_from, at a RET or tail call */
    /* The analysis of a checked body (checked_bodies): a call of code whose
     * stack use is not followed, made at a known height, comes back at that
     * height with ebp unchanged, since the body compares both after it and
     * goes on in the exact body when they differ.  checks: those calls, with
     * the bytes past the return address that the callee is expected to
     * release. */
    bool resync = false;
    std::map<u32, int> checks;
};

static void note_pop(stack_result *r, int pop)
{
    if (r->ret_pop == -2)
        r->ret_pop = pop;
    else if (r->ret_pop != pop)
        r->precise = false;
}

static int reg_id(ZydisRegister r)
{
    int b = reg_bit(r);
    int id = 0;
    while (b > 1) {
        b >>= 1;
        id++;
    }
    return b ? id : -1;
}

/* Words of this frame that hold an address of it and that a write to bytes
 * [lo, hi) may change hold it, or anything. */
static void blur_held(stack_state *s, long long lo, long long hi)
{
    hmap before = s->held;
    before.each(overlap_lo(lo, hi), overlap_hi(lo, hi), [&](int k, int) { s->held.set(k, P_ANY); });
}

/* A write that cannot be placed: nothing of the frame is known to survive,
 * and the callers' frames may be hit as well. */
static void unplaced_write(stack_state *s, stack_result *res)
{
    s->slots.clear();
    blur_held(s, LLONG_MIN / 2, LLONG_MAX / 2);
    res->precise = false;
    res->reach = REACH_ANY;
    res->wild = true;
}

/* A write through an address not formed from this activation's esp. */
static void foreign_write(stack_state *s, stack_result *res)
{
    res->wild = true;
    if (s->esc)
        unplaced_write(s, res);
}

/* A write of bytes [lo, hi) counted from the entry esp. */
static void placed_write(stack_state *s, stack_result *res, long long lo, long long hi)
{
    if (lo < 4 && hi > 0)
        res->precise = false; /* the return address itself */
    if (hi > 4)
        res->reach = hi > HEIGHT_LIMIT ? REACH_ANY : std::max(res->reach, (int)hi);
    s->slots.erase_range(overlap_lo(lo, hi), overlap_hi(lo, hi));
    blur_held(s, lo, hi);
}

/* This function itself surely writes bytes [lo, hi): a word of the frame
 * wholly inside no longer holds what it held, and the bytes count as
 * written in this activation. */
static void overwrite(stack_state *s, long long lo, long long hi)
{
    /* the words at keys k with lo <= -k and -k + 4 <= hi */
    s->held.erase_range(4 - hi, -lo);
    s->stale.erase_range(4 - hi, -lo);
    for (long long x = std::max(lo, -(long long)INIT_SPAN); x < std::min(hi, 0LL); x++)
        s->init.set((size_t)(-x - 1));
}

static void escape(stack_state *s, stack_result *res, int v);

/* The frame becomes reachable through pointers not formed from esp: the
 * addresses of it that its words hold, or that lie below the top, count as
 * having left the function too. */
static void frame_reached(stack_state *s, stack_result *res)
{
    s->esc = true;
    hmap held = s->held;
    s->held.clear();
    join_stale(&held, s->stale);
    s->stale.clear();
    held.each([&](int, int v) { escape(s, res, v); });
}

/* Addresses left in words the top moved past, in bytes [lo, hi) counted
 * from the entry esp, may be read: they leave the function. */
static void stale_read(stack_state *s, stack_result *res, long long lo, long long hi)
{
    std::vector<int> gone;
    s->stale.each(overlap_lo(lo, hi), overlap_hi(lo, hi), [&](int, int v) { gone.push_back(v); });
    s->stale.erase_range(overlap_lo(lo, hi), overlap_hi(lo, hi));
    for (int p : gone)
        escape(s, res, p);
}

/* A pointer read from the caller's frame is put to a use not followed. */
static void arg_misused(stack_state *s, stack_result *res, int r)
{
    if (s->arg[r] == ARG_MIXED)
        res->argany = true;
    else if (s->arg[r] > 0)
        res->argbad.insert(s->arg[r]);
}

static void widen_range(std::map<int, std::pair<int, int>> *m, int o, long long lo, long long hi)
{
    auto it = m->find(o);
    if (it == m->end())
        (*m)[o] = {(int)lo, (int)hi};
    else
        it->second = {std::min(it->second.first, (int)lo), std::max(it->second.second, (int)hi)};
}

/* A write of bytes [lo, hi) relative to the pointer read from the word at
 * offset o of the caller's frame. */
static void arg_write(stack_result *res, int o, long long lo, long long hi)
{
    if (lo < -HEIGHT_LIMIT || hi > HEIGHT_LIMIT) {
        res->argbad.insert(o);
        return;
    }
    widen_range(&res->argw, o, lo, hi);
}

/* A read whose value flows on, of bytes [lo, hi) relative to the pointer
 * read from word o (ARGD_ANY for lo: anywhere through it). */
static void arg_read(stack_result *res, int o, long long lo, long long hi)
{
    if (o >= DEREF || lo == ARGD_ANY || lo < -HEIGHT_LIMIT || hi > HEIGHT_LIMIT)
        res->argrany.insert(o);
    else
        widen_range(&res->argr, o, lo, hi);
}

static int deref_key(int o) { return o >= DEREF ? o : DEREF + o; }

static int join_arg(int a, int b)
{
    return !a || a == b ? b : !b ? a : ARG_MIXED;
}

/* An address of the stack (a height, P_ANY) leaves the function.  One into
 * this frame at or above the top makes the frame reachable through foreign
 * pointers; one above the entry esp reaches the caller's frame; one below the
 * top, or not known, reaches the frames of the callees themselves, whose
 * summaries then cannot be trusted: the function is translated as without
 * summaries. */
static void escape(stack_state *s, stack_result *res, int v)
{
    if (!stack_ptr(v))
        return;
    if (!s->esc)
        frame_reached(s, res);
    if (v == P_ANY || s->h == UNKNOWN || v > s->h) {
        res->fallback = true;
        return;
    }
    s->esc_deep = std::max(s->esc_deep, v);
    if (v <= 0)
        res->leaks = true;
}

/* A register handed on: one that holds an address of one height or no stack
 * address at all leaves as that address would (a number leaves nothing). */
static void escape_regs(stack_state *s, stack_result *res, int regs)
{
    for (int r = 0; r < 8; r++)
        if (r != 4 && (regs & (1 << r))) {
            escape(s, res, s->ptr[r] == P_ANY && s->maybe[r] != P_NONE ? s->maybe[r] : s->ptr[r]);
            arg_misused(s, res, r);
        }
}

/* Where the value of a register comes from (esp: its height). */
static int reg_origin(const stack_state &s, ZydisRegister r)
{
    int id = reg_id(r);
    if (id < 0)
        return P_NONE; /* segment and other registers */
    if (id == 4)
        return s.h == UNKNOWN ? P_ANY : s.h;
    return s.ptr[id];
}

/* An origin moved down the stack by d bytes (a height grows). */
static int moved(int v, long long d)
{
    if (known_height(v) && v + d > -HEIGHT_LIMIT && v + d < HEIGHT_LIMIT)
        return (int)(v + d);
    return stack_ptr(v) ? P_ANY : P_NONE;
}

static bool is_string_store(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD:
    case ZYDIS_MNEMONIC_INSB: case ZYDIS_MNEMONIC_INSW: case ZYDIS_MNEMONIC_INSD:
        return true;
    default:
        return false;
    }
}

/* An address of the frame stored to memory while it is the top of the stack
 * (esp itself, or a copy of it; top: esp's height then): that is no address
 * of a word of the frame but the stack pointer, and whoever holds it may
 * write below it, where the frames of the callees lie.  The calls made from
 * then on fall back as for an address left below the top. */
static void stored_top(stack_state *s, int v, int top)
{
    if (known_height(v) && top != UNKNOWN && v >= top)
        s->esc_deep = std::max(s->esc_deep, v + 1);
}

/* The memory writes of one instruction that is no push or call. */
static void memory_writes(const xl_insn &in, stack_state *s, stack_result *res)
{
    ZydisMnemonic m = in.zi.mnemonic;
    bool rep = (in.zi.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
    int values = 0; /* registers whose values the instruction may store */
    int kept = 0;   /* one stored into a word of the frame that keeps it followed */
    bool writes = false;
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        /* esp named as a value (mov [m], esp); the esp that pop moves is none */
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) &&
            (reg_bit(o.reg.value) != RB_ESP || o.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT))
            values |= reg_bit(o.reg.value);
        if (o.type != ZYDIS_OPERAND_TYPE_MEMORY || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
            continue;
        writes = true;
        if (o.mem.type != ZYDIS_MEMOP_TYPE_MEM)
            continue;
        if (o.mem.base == ZYDIS_REGISTER_NONE && o.mem.index == ZYDIS_REGISTER_NONE) {
            /* a fixed address: a stack word only on a stack at a number */
            if (s->numbered)
                foreign_write(s, res);
            continue;
        }
        int base = o.mem.base == ZYDIS_REGISTER_NONE ? P_NONE : reg_origin(*s, o.mem.base);
        if (m == ZYDIS_MNEMONIC_POP && reg_id(o.mem.base) == 4)
            base = moved(base, -(in.zi.operand_width / 8)); /* POP forms the address after esp moved */
        int index = o.mem.index == ZYDIS_REGISTER_NONE ? P_NONE : reg_origin(*s, o.mem.index);
        if (in.zi.address_width != 32 && (stack_ptr(base) || stack_ptr(index))) {
            unplaced_write(s, res);
            continue;
        }
        bool seg_other = o.mem.segment == ZYDIS_REGISTER_FS || o.mem.segment == ZYDIS_REGISTER_GS ||
                         (o.mem.segment == ZYDIS_REGISTER_ES && !is_string_store(m));
        int bid = reg_id(o.mem.base), xid = reg_id(o.mem.index);
        int barg = bid >= 0 && bid != 4 ? s->arg[bid] : 0;
        if (xid >= 0 && xid != 4)
            arg_misused(s, res, xid);
        if (barg && !stack_ptr(base) && !seg_other && o.mem.index == ZYDIS_REGISTER_NONE &&
            !(rep && is_string_store(m))) {
            /* through a pointer read from the caller's frame: placed by the caller */
            if (barg == ARG_MIXED || s->argd[bid] == ARGD_ANY) {
                arg_misused(s, res, bid); /* may write anywhere through it */
                foreign_write(s, res);
                continue;
            }
            int size = o.size / 8 ? o.size / 8 : 4;
            long long lo = (long long)s->argd[bid] + o.mem.disp.value;
            arg_write(res, barg, lo, lo + size);
            if (s->esc)
                unplaced_write(s, res); /* the word may hold an address of this frame */
            continue;
        }
        if (barg)
            arg_misused(s, res, bid);
        if (seg_other || (!stack_ptr(base) && !stack_ptr(index))) {
            foreign_write(s, res);
        } else if (o.mem.index != ZYDIS_REGISTER_NONE || !known_height(base) || (rep && is_string_store(m))) {
            unplaced_write(s, res);
        } else {
            int size = o.size / 8 ? o.size / 8 : 4;
            long long lo = -(long long)base + o.mem.disp.value;
            overwrite(s, lo, lo + size);
            placed_write(s, res, lo, lo + size);
            /* an address of this frame stored into a word of it stays followed */
            const ZydisDecodedOperand &v = in.ops[1];
            if (m == ZYDIS_MNEMONIC_MOV && i == 0 && size == 4 && v.type == ZYDIS_OPERAND_TYPE_REGISTER &&
                v.size == 32 && reg_id(v.reg.value) >= 0) {
                int p = reg_origin(*s, v.reg.value);
                if (reg_id(v.reg.value) != 4 && known_height(p) && p > 0 && s->h != UNKNOWN && p <= s->h &&
                    !s->esc && lo + 4 <= 0) {
                    s->held.set((int)-lo, p);
                    kept = reg_bit(v.reg.value);
                }
            }
        }
    }
    if (writes) {
        for (int r = 0; r < 8; r++)
            if (r != 4 && (values & ~kept & (1 << r)))
                stored_top(s, s->ptr[r], s->h);
        escape_regs(s, res, values & ~kept);
        if (values & RB_ESP) {
            stored_top(s, s->h, s->h);
            escape(s, res, s->h == UNKNOWN ? P_ANY : s->h);
        }
    }
}

enum { READ_NOFLOW, READ_COPY, READ_OTHER };

/* What a read puts in a register: an address of this frame (ptr) or a word
 * of the caller's frame (arg, at offset argd from it). */
struct loaded_val {
    int ptr = P_NONE;
    int arg = 0;
    int argd = 0;
    int deref = 0; /* read through a pointer from the caller's frame: its key (or ARG_MIXED) */
};

/* A read that cannot be placed may find any word: the addresses this frame
 * holds, or has left below its top, count as gone, and so do the caller's. */
static void unplaced_read(stack_state *s, stack_result *res)
{
    res->argany = true;
    res->reads_stale = true;
    frame_reached(s, res);
}

/* A read of bytes [lo, hi) counted from the entry esp: a copy into a
 * register of one word (READ_COPY), a use that no value leaves (READ_NOFLOW:
 * a compare) or any other. */
static loaded_val stack_read(stack_state *s, stack_result *res, long long lo, long long hi, int how)
{
    loaded_val v;
    if (how == READ_NOFLOW)
        return v;
    if (lo < 0) {
        std::vector<int> gone, gone_keys;
        s->held.each(overlap_lo(lo, hi), overlap_hi(lo, hi), [&](int k, int p) {
            long long so = -(long long)k;
            if (!(how == READ_COPY && so == lo && hi == lo + 4)) {
                gone.push_back(p);
                gone_keys.push_back(k);
            } else if (so == lo && hi == lo + 4) {
                v.ptr = p;
            }
        });
        for (int k : gone_keys)
            s->held.erase(k);
        for (int p : gone)
            escape(s, res, p);
        bool written = lo >= -(long long)INIT_SPAN;
        for (long long x = std::max(lo, -(long long)INIT_SPAN); x < std::min(hi, 0LL); x++)
            written = written && s->init.test((size_t)(-x - 1));
        if (!written) {
            /* a word this activation has not written: left by an earlier one */
            res->reads_stale = true;
            stale_read(s, res, lo, hi);
        }
    }
    if (hi > 4) {
        if (how == READ_COPY && lo >= 4 && hi == lo + 4 && lo < HEIGHT_LIMIT)
            v.arg = (int)lo;
        else
            for (long long o = std::max(lo, 4LL); o < hi && o < HEIGHT_LIMIT; o++)
                res->argbytes.insert((int)o);
    }
    return v;
}

/* The stack reads of an instruction's explicit memory operands; what a copy
 * of one word into a register (or a push of it) carries. */
static loaded_val memory_reads(const xl_insn &in, stack_state *s, stack_result *res)
{
    ZydisMnemonic m = in.zi.mnemonic;
    bool rep = (in.zi.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
    int how = READ_OTHER;
    if (m == ZYDIS_MNEMONIC_CMP || m == ZYDIS_MNEMONIC_TEST || m == ZYDIS_MNEMONIC_BT)
        how = READ_NOFLOW;
    else if ((m == ZYDIS_MNEMONIC_MOV && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER && in.ops[0].size == 32) ||
             m == ZYDIS_MNEMONIC_PUSH)
        how = READ_COPY;
    loaded_val v;
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type != ZYDIS_OPERAND_TYPE_MEMORY || o.mem.type != ZYDIS_MEMOP_TYPE_MEM ||
            !(o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) || o.visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN)
            continue;
        int base = o.mem.base == ZYDIS_REGISTER_NONE ? P_NONE : reg_origin(*s, o.mem.base);
        int index = o.mem.index == ZYDIS_REGISTER_NONE ? P_NONE : reg_origin(*s, o.mem.index);
        bool seg_other = o.mem.segment == ZYDIS_REGISTER_FS || o.mem.segment == ZYDIS_REGISTER_GS;
        int bid = reg_id(o.mem.base), xid = reg_id(o.mem.index);
        int ba = bid >= 0 && bid != 4 ? s->arg[bid] : 0, xa = xid >= 0 && xid != 4 ? s->arg[xid] : 0;
        if (how != READ_NOFLOW && (ba || xa)) {
            /* through a pointer read from the caller's frame */
            int size = o.size / 8 ? o.size / 8 : 4;
            if (ba == ARG_MIXED || xa == ARG_MIXED)
                res->argany = true;
            if (ba > 0) {
                bool exact = !xa && o.mem.index == ZYDIS_REGISTER_NONE && s->argd[bid] != ARGD_ANY && !rep;
                long long lo = exact ? (long long)s->argd[bid] + o.mem.disp.value : ARGD_ANY;
                arg_read(res, ba, lo, lo + size);
                v.deref = join_arg(v.deref, deref_key(ba));
            }
            if (xa > 0) {
                arg_read(res, xa, ARGD_ANY, 0);
                v.deref = join_arg(v.deref, deref_key(xa));
            }
            if (ba == ARG_MIXED || xa == ARG_MIXED)
                v.deref = ARG_MIXED;
        }
        if (seg_other || (!stack_ptr(base) && !stack_ptr(index)))
            continue; /* not this activation's stack */
        if (how == READ_NOFLOW)
            continue;
        if (o.mem.index != ZYDIS_REGISTER_NONE || !known_height(base) || in.zi.address_width != 32 || rep) {
            unplaced_read(s, res);
            continue;
        }
        int size = o.size / 8 ? o.size / 8 : 4;
        long long lo = -(long long)base + o.mem.disp.value;
        loaded_val w = stack_read(s, res, lo, lo + size, size == 4 ? how : READ_OTHER);
        if (i == 1 || m == ZYDIS_MNEMONIC_PUSH) {
            v.ptr = w.ptr;
            v.arg = w.arg;
        }
    }
    return v;
}

static void forget_above(stack_state *s, int h)
{
    s->slots.erase_range((long long)h + 1, LLONG_MAX);
    /* an address left in a word below the top may still be read there */
    s->held.each((long long)h + 1, LLONG_MAX, [&](int k, int v) { join_stale_word(&s->stale, k, v); });
    s->held.erase_range((long long)h + 1, LLONG_MAX);
    if (h <= 0) {
        s->init.reset();
    } else if (h < INIT_SPAN) {
        s->init <<= INIT_SPAN - h;
        s->init >>= INIT_SPAN - h;
    }
}

/* A push of w bytes whose value comes from v (a height, P_ANY or P_NONE);
 * an address of this frame at or above the top stays followed in the word. */
static void push_word(stack_state *s, stack_result *res, int w, int v)
{
    bool keep = w == 4 && known_height(v) && v > 0 && s->h != UNKNOWN && v <= s->h && !s->esc && s->h >= 0;
    if (!keep) {
        stored_top(s, v, s->h); /* not followed in the word: it may be popped anywhere */
        escape(s, res, v);
    }
    if (s->h == UNKNOWN) {
        unplaced_write(s, res);
        return;
    }
    s->h += w;
    overwrite(s, -(long long)s->h, -(long long)s->h + w);
    placed_write(s, res, -(long long)s->h, -(long long)s->h + w);
    if (keep)
        s->held.set(s->h, v);
}

/* esp takes a value not formed from esp (a constant, a load, a foreign
 * register): the stack may lie at an address the program names as a number,
 * where a store to a fixed address or through any pointer may hit any word,
 * the frames of the functions called from here on included. */
static void switch_stack(stack_state *s, stack_result *res)
{
    if (!s->esc)
        frame_reached(s, res); /* the addresses its words hold leave with it */
    s->h = UNKNOWN;
    s->numbered = s->moved = true;
}

/* esp set from register src (moved by a constant, -1: from no single
 * register) with no stack address known in it.  A register that still holds
 * its entry value may hold an address of the caller's stack (its frame
 * pointer): the stack counts as one at a number here, but whether the
 * function comes back on a moved stack is left to the caller, which knows
 * what it handed over. */
/* On a stack at a number from here on, set from the entry values of regs:
 * whether the function comes back on one is left to its caller. */
static void switch_left_to_caller(stack_state *s, stack_result *res, int regs)
{
    bool was = s->moved;
    switch_stack(s, res);
    s->moved = was;
    s->moved_from |= regs;
}

static void switch_from(stack_state *s, stack_result *res, int src)
{
    if (src >= 0 && src != 4 && (s->entry & (1 << src)) && s->ptr[src] == P_NONE)
        switch_left_to_caller(s, res, 1 << src);
    else
        switch_stack(s, res);
}

/* Register id gets the origin v, from a register in s->lost when lost: esp
 * at once, another once the generic part of the step has run.  A register
 * that a callee may have changed is taken to hold an address of the same
 * stack (a frame pointer it gave back), not a new one.  own: v is esp, or a
 * register in s->same, moved by a constant.  esp set from another register that holds no known
 * height (a value combined from a stack address and a number, or one that
 * holds a stack address on some paths only) may lie at any number. */
static void assign(stack_state *s, stack_result *res, int id, int v, bool own, bool lost, int src, int *wr,
                   int *set_ptr, int *new_ptr, bool *new_same)
{
    *new_same = id != 4 && own;
    if (id == 4) {
        if (!lost && (!stack_ptr(v) || (!own && !known_height(v))))
            switch_from(s, res, src);
        s->h = known_height(v) ? v : UNKNOWN;
        if (s->h != UNKNOWN) {
            forget_above(s, s->h);
            s->moved = false; /* back on the stack it was entered on */
            s->moved_from = 0;
        }
        *wr &= ~RB_ESP;
    } else {
        *set_ptr = id;
        *new_ptr = v;
    }
}

/* and esp, -2^k with a small alignment: esp stays on its stack, a little
 * lower. */
static bool aligns_esp(const xl_insn &in)
{
    const ZydisDecodedOperand &o0 = in.ops[0], &o1 = in.ops[1];
    return in.zi.mnemonic == ZYDIS_MNEMONIC_AND && o0.type == ZYDIS_OPERAND_TYPE_REGISTER &&
           o0.reg.value == ZYDIS_REGISTER_ESP && o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
           (int32_t)(u32)o1.imm.value.u < 0 && (int32_t)(u32)o1.imm.value.u >= -4096;
}

/* Whether the program ends at node n: the terminate call, or a call of or
 * tail jump to a routine that never returns. */
static bool ends_here(const xl_program *p, const xl_node &n)
{
    return n.flow == FLOW_TERMINATE || ((n.flow == FLOW_CALL || n.tail) && p->noreturn.count(n.target));
}

/* Whether every path from a, inside f, ends the program (ends_here)
 * before any RET, jump out or other way back to code that goes on. */
static bool ends_program(const xl_program *p, const xl_function &f, u32 a)
{
    std::set<u32> seen;
    std::vector<u32> work{a};
    while (!work.empty()) {
        u32 x = work.back();
        work.pop_back();
        if (!seen.insert(x).second)
            continue;
        auto it = f.nodes.find(x);
        if (it == f.nodes.end())
            return false;
        const xl_node &n = it->second;
        if (ends_here(p, n))
            continue;
        if (n.flow == FLOW_EXIT || n.tail || n.succ.empty())
            return false;
        work.insert(work.end(), n.succ.begin(), n.succ.end());
    }
    return true;
}

/* Whether the flags in mask are written again on every path from a, inside
 * f, before anything may read them: no instruction reads one first, and no
 * call, call-out or exit comes first (their code may read them).  A path
 * that ends the program first counts as writing them, and so does one that
 * reaches a RET: flags a function leaves to its caller are not followed
 * into it (an assumption the stack rules state). */
static bool flags_dead_from(const xl_program *p, const xl_function &f, u32 a, int mask)
{
    std::set<std::pair<u32, int>> seen;
    std::vector<std::pair<u32, int>> work{{a, mask}};
    while (!work.empty()) {
        std::pair<u32, int> w = work.back();
        work.pop_back();
        if (!seen.insert(w).second)
            continue;
        auto it = f.nodes.find(w.first);
        if (it == f.nodes.end())
            return false;
        const xl_node &n = it->second;
        if (n.use & w.second)
            return false;
        if (ends_here(p, n) || site_of(p, n) == SITE_RET)
            continue;
        if (site_of(p, n) != SITE_PLAIN || n.tail || n.succ.empty())
            return false;
        int left = w.second & ~n.def;
        if (left)
            for (u32 t : n.succ)
                work.push_back({t, left});
    }
    return true;
}

/* Whether the flags that node n of the function analysed writes tell the
 * code that goes on nothing: they are written again before anything reads
 * them, or their only reader is the conditional jump right after, one way
 * of which ends the program while the other writes them again before
 * anything reads them (the stack-limit check of a prologue: esp less the
 * frame's size compared with a limit, the failure ending the program).
 * Whatever comes after learns one value of such flags at most, so no
 * address can be rebuilt from them.  Worked out once a node. */
static bool flags_unlearnt(stack_result *res, const xl_node &n)
{
    auto known = res->unlearnt.find(n.in->addr);
    if (known != res->unlearnt.end())
        return known->second;
    const xl_program *p = res->prog;
    const xl_function &f = *res->fn;
    bool quiet = false;
    int wr = flag_writes(n);
    if (wr && n.in->ok && n.flow == FLOW_NEXT && n.has_next && n.succ.size() == 1 && n.succ[0] == n.next) {
        quiet = flags_dead_from(p, f, n.next, wr);
        auto j = f.nodes.find(n.next);
        if (!quiet && j != f.nodes.end() && j->second.flow == FLOW_JCC && j->second.succ.size() == 2) {
            u32 a = j->second.succ[0], b = j->second.succ[1];
            quiet = (ends_program(p, f, a) && flags_dead_from(p, f, b, wr)) ||
                    (ends_program(p, f, b) && flags_dead_from(p, f, a, wr));
        }
    }
    res->unlearnt[n.in->addr] = quiet;
    return quiet;
}

/* Flags computed from a stack address carry its bits: a reader of them (a
 * branch, SETcc, ADC, a bit test's carry) can rebuild the address one bit at
 * a time in a register whose origin says nothing of the stack, so the
 * address leaves the function.  Not counted: string compares (their flags
 * come from the bytes), a register cleared by itself, the difference of two
 * stack addresses (CMP or SUB of two registers that hold one), moves by a
 * constant (ADD, SUB, INC, DEC) and alignment down (AND with -2^k up to
 * 4096), whose flags tell a few low bits and the top one at most. */
static void flags_from_stack(const xl_node &n, stack_state *s, stack_result *res)
{
    const xl_insn &in = *n.in;
    ZydisMnemonic m = in.zi.mnemonic;
    if (!in.ok || !flag_writes(n) || is_string_store(m) || m == ZYDIS_MNEMONIC_CMPSB || m == ZYDIS_MNEMONIC_CMPSW ||
        m == ZYDIS_MNEMONIC_CMPSD || m == ZYDIS_MNEMONIC_SCASB || m == ZYDIS_MNEMONIC_SCASW ||
        m == ZYDIS_MNEMONIC_SCASD)
        return;
    std::vector<int> from; /* origins of the stack addresses read */
    bool other = false;    /* a value read that is no stack address */
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE || o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            other = true;
            continue;
        }
        if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) ||
            !reg_bit(o.reg.value) || (reg_id(o.reg.value) == 4 && o.visibility != ZYDIS_OPERAND_VISIBILITY_EXPLICIT))
            continue;
        int v = reg_origin(*s, o.reg.value);
        if (stack_ptr(v))
            from.push_back(v);
        else
            other = true;
    }
    if (from.empty())
        return;
    const ZydisDecodedOperand &o0 = in.ops[0], &o1 = in.ops[1];
    bool regs2 = o0.type == ZYDIS_OPERAND_TYPE_REGISTER && o1.type == ZYDIS_OPERAND_TYPE_REGISTER &&
                 in.zi.operand_count_visible == 2;
    if (m == ZYDIS_MNEMONIC_INC || m == ZYDIS_MNEMONIC_DEC)
        return;
    if ((m == ZYDIS_MNEMONIC_ADD || m == ZYDIS_MNEMONIC_SUB) && o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return;
    if (m == ZYDIS_MNEMONIC_AND && o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && (int32_t)(u32)o1.imm.value.u < 0 &&
        (int32_t)(u32)o1.imm.value.u >= -4096)
        return;
    if (m == ZYDIS_MNEMONIC_XOR && regs2 && o0.reg.value == o1.reg.value)
        return;
    if ((m == ZYDIS_MNEMONIC_CMP || m == ZYDIS_MNEMONIC_SUB) && regs2 && !other)
        return;
    if (flags_unlearnt(res, n))
        return;
    for (int v : from)
        escape(s, res, v);
}

/* The state after one instruction that is no call-out. */
static void stack_step(const xl_node &n, stack_state *s, stack_result *res)
{
    const xl_insn &in = *n.in;
    ZydisMnemonic m = in.zi.mnemonic;
    int rd = 0, wr = 0;
    reg_effects(in, &rd, &wr);
    const ZydisDecodedOperand &o0 = in.ops[0];
    const ZydisDecodedOperand &o1 = in.ops[1];
    int h = s->h;
    bool known = h != UNKNOWN;
    int set_ptr = -1, new_ptr = P_NONE; /* a register whose origin this instruction fixes */
    int keep_lost = 0;                  /* a copy of a register in s->lost */
    int new_arg = 0, new_argd = 0;
    bool new_same = false;              /* set_ptr gets esp moved by a constant */

    switch (m) {
    case ZYDIS_MNEMONIC_PUSH: {
        int w = in.zi.operand_width / 8;
        int v = P_NONE;
        if (o0.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            v = reg_origin(*s, o0.reg.value);
            if (reg_id(o0.reg.value) >= 0 && reg_id(o0.reg.value) != 4)
                arg_misused(s, res, reg_id(o0.reg.value));
        } else if (o0.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            loaded_val lv = memory_reads(in, s, res);
            v = lv.ptr;
            if (lv.arg > 0)
                res->argbad.insert(lv.arg); /* passed on */
            if (lv.deref == ARG_MIXED)
                res->argany = true;
            else if (lv.deref)
                res->argbad.insert(lv.deref);
            if (o0.size != 32)
                escape(s, res, v);
        }
        push_word(s, res, w, v);
        int b = o0.type == ZYDIS_OPERAND_TYPE_REGISTER && o0.size == 32 ? reg_bit(o0.reg.value) : 0;
        if (s->h != UNKNOWN && b && b != RB_ESP && (s->entry & b) && w == 4)
            s->slots.set(s->h, reg_id(o0.reg.value));
        wr &= ~RB_ESP;
        break;
    }
    case ZYDIS_MNEMONIC_POP: {
        int w = in.zi.operand_width / 8;
        int b = o0.type == ZYDIS_OPERAND_TYPE_REGISTER ? reg_bit(o0.reg.value) : 0;
        const int *top_word = known ? s->held.find(h) : nullptr;
        int popped_ptr = top_word ? *top_word : P_NONE;
        loaded_val lv;
        if (known)
            lv = stack_read(s, res, -(long long)h, -(long long)h + w,
                            b && b != RB_ESP && o0.size == 32 && w == 4 ? READ_COPY : READ_OTHER);
        else
            unplaced_read(s, res);
        if (o0.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            memory_writes(in, s, res);
            if (known) /* a pushed copy of the top popped into memory */
                stored_top(s, popped_ptr, h - w);
        }
        if (b == RB_ESP) {
            switch_stack(s, res); /* pop esp */
            return;
        }
        bool restores = false;
        if (known) {
            const int *it = s->slots.find(h);
            if (b && o0.size == 32 && it && (1 << *it) == b)
                restores = true;
            s->h = h - w;
            forget_above(s, s->h);
        }
        s->entry &= ~wr;
        s->lost &= ~wr;
        s->same &= ~wr;
        if (restores)
            s->entry |= b;
        if (b) {
            s->ptr[reg_id(o0.reg.value)] = lv.ptr;
            s->arg[reg_id(o0.reg.value)] = lv.arg;
            s->argd[reg_id(o0.reg.value)] = 0;
        }
        return;
    }
    case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_PUSHF:
        push_word(s, res, in.zi.operand_width / 8, P_NONE);
        wr &= ~RB_ESP;
        break;
    case ZYDIS_MNEMONIC_CALL:
        if (xl_call_to_next(in)) {
            push_word(s, res, 4, P_NONE); /* a code address; esp is all it writes */
            return;
        }
        break;
    case ZYDIS_MNEMONIC_POPFD: case ZYDIS_MNEMONIC_POPF:
        if (known) {
            s->h = h - in.zi.operand_width / 8;
            forget_above(s, s->h);
        }
        wr &= ~RB_ESP;
        break;
    case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_PUSHA: {
        int w = in.zi.operand_width / 8;
        for (int r = 0; r < 8; r++) {
            escape(s, res, r == 4 ? (known ? h : P_ANY) : s->ptr[r]);
            arg_misused(s, res, r);
        }
        if (known) {
            s->h = h + 8 * w;
            overwrite(s, -(long long)s->h, -(long long)h);
            placed_write(s, res, -(long long)s->h, -(long long)h);
        } else {
            unplaced_write(s, res);
        }
        wr = 0;
        break;
    }
    case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_POPA:
        if (known)
            stack_read(s, res, -(long long)h, -(long long)h + 8 * (in.zi.operand_width / 8), READ_OTHER);
        else
            unplaced_read(s, res);
        if (known) {
            s->h = h - 8 * (in.zi.operand_width / 8);
            forget_above(s, s->h);
        }
        wr &= ~RB_ESP;
        for (int r = 0; r < 8; r++)
            s->ptr[r] = P_NONE;
        break;
    case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_ADD:
        if (o0.type == ZYDIS_OPERAND_TYPE_REGISTER && o0.size == 32 && reg_id(o0.reg.value) >= 0 &&
            o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            long long v = m == ZYDIS_MNEMONIC_ADD ? -o1.imm.value.s : o1.imm.value.s;
            int id = reg_id(o0.reg.value);
            bool own = id == 4 || (s->same & (1 << id));
            assign(s, res, id, moved(reg_origin(*s, o0.reg.value), v), own, false, id, &wr, &set_ptr, &new_ptr,
                   &new_same);
            new_arg = s->arg[id];
            new_argd = s->argd[id] == ARGD_ANY || v < -HEIGHT_LIMIT || v > HEIGHT_LIMIT ? ARGD_ANY
                                                                                    : (int)(s->argd[id] - v);
        }
        break;
    case ZYDIS_MNEMONIC_LEA:
        if (o0.size == 32 && reg_id(o0.reg.value) >= 0) {
            int base = o1.mem.base == ZYDIS_REGISTER_NONE ? P_NONE : reg_origin(*s, o1.mem.base);
            int index = o1.mem.index == ZYDIS_REGISTER_NONE ? P_NONE : reg_origin(*s, o1.mem.index);
            int now = o1.mem.index == ZYDIS_REGISTER_NONE ? moved(base, -o1.mem.disp.value)
                      : stack_ptr(base) || stack_ptr(index) ? P_ANY : P_NONE;
            bool lost = (s->lost & (reg_bit(o1.mem.base) | reg_bit(o1.mem.index))) != 0;
            bool own = o1.mem.index == ZYDIS_REGISTER_NONE && reg_id(o1.mem.base) >= 0 &&
                       (reg_id(o1.mem.base) == 4 || (s->same & (1 << reg_id(o1.mem.base))));
            assign(s, res, reg_id(o0.reg.value), now, own, lost,
                   o1.mem.index == ZYDIS_REGISTER_NONE ? reg_id(o1.mem.base) : -1, &wr, &set_ptr, &new_ptr, &new_same);
            int bid = reg_id(o1.mem.base), xid = reg_id(o1.mem.index);
            int ba = bid >= 0 && bid != 4 ? s->arg[bid] : 0, xa = xid >= 0 && xid != 4 ? s->arg[xid] : 0;
            if (reg_id(o0.reg.value) == 4) {
                if (ba)
                    arg_misused(s, res, bid);
                if (xa)
                    arg_misused(s, res, xid);
            } else if (ba && xa) {
                new_arg = ARG_MIXED;
            } else if (ba || xa) {
                new_arg = ba ? ba : xa;
                new_argd = ba && o1.mem.index == ZYDIS_REGISTER_NONE && s->argd[bid] != ARGD_ANY &&
                                   o1.mem.disp.value > -HEIGHT_LIMIT && o1.mem.disp.value < HEIGHT_LIMIT
                               ? (int)(s->argd[bid] + o1.mem.disp.value)
                               : ARGD_ANY;
            }
        }
        break;
    case ZYDIS_MNEMONIC_MOV:
        if (o0.type == ZYDIS_OPERAND_TYPE_REGISTER && o0.size == 32 && o1.type == ZYDIS_OPERAND_TYPE_REGISTER &&
            o1.size == 32 && reg_id(o0.reg.value) >= 0 && reg_id(o1.reg.value) >= 0) {
            bool lost = (s->lost & reg_bit(o1.reg.value)) != 0;
            int src = reg_id(o1.reg.value);
            assign(s, res, reg_id(o0.reg.value), reg_origin(*s, o1.reg.value), src == 4 || (s->same & (1 << src)), lost,
                   src, &wr, &set_ptr, &new_ptr, &new_same);
            if (lost)
                keep_lost = reg_bit(o0.reg.value);
            if (src != 4 && reg_id(o0.reg.value) == 4)
                arg_misused(s, res, src);
            else if (src != 4) {
                new_arg = s->arg[src];
                new_argd = s->argd[src];
            }
        }
        break;
    case ZYDIS_MNEMONIC_LEAVE: {
        int top = s->ptr[5];
        if (known_height(top))
            stack_read(s, res, -(long long)top, -(long long)top + 4, READ_OTHER);
        else
            unplaced_read(s, res);
        arg_misused(s, res, 5); /* esp set from it */
        s->arg[5] = 0;
        bool ebp_entry = (s->entry & RB_EBP) != 0;
        s->entry &= ~RB_EBP;
        if (known_height(top)) {
            const int *it = s->slots.find(top);
            if (it && *it == 5)
                s->entry |= RB_EBP;
            s->h = top - 4;
            forget_above(s, s->h);
            s->moved = false;
            s->moved_from = 0;
        } else if (!(s->lost & RB_EBP) && !(s->same & RB_EBP)) {
            /* ebp not formed from esp by a constant: any number */
            s->entry |= ebp_entry ? RB_EBP : 0;
            switch_from(s, res, 5);
            s->entry &= ~RB_EBP;
        } else {
            s->h = UNKNOWN;
        }
        s->ptr[5] = P_NONE;
        s->lost &= ~RB_EBP;
        s->same &= ~RB_EBP;
        return;
    }
    case ZYDIS_MNEMONIC_ENTER:
        escape(s, res, s->ptr[5]);
        arg_misused(s, res, 5);
        s->arg[5] = 0;
        if (known) {
            /* ebp, the copied frame pointers (loaded words) and last the
             * new frame's address, which makes the frame reachable: that
             * word is not followed as one the frame holds */
            int level = (int)(o1.imm.value.u & 31);
            s->h = h + 4;
            overwrite(s, -(long long)s->h, -(long long)s->h + 4);
            placed_write(s, res, -(long long)s->h, -(long long)s->h + 4);
            int frame = s->h;
            for (int i = 1; i <= level; i++)
                push_word(s, res, 4, P_NONE);
            if (level)
                escape(s, res, frame);
            s->ptr[5] = frame;
            s->h += (int)(o0.imm.value.u & 0xFFFF);
        } else {
            unplaced_write(s, res);
            s->h = UNKNOWN;
            s->ptr[5] = P_ANY;
        }
        s->entry &= ~RB_EBP;
        s->lost &= ~RB_EBP;
        s->same &= ~RB_EBP;
        return;
    default:
        break;
    }
    flags_from_stack(n, s, res);
    int loaded_deref = 0; /* a value read through a pointer from the caller's frame */
    if (m != ZYDIS_MNEMONIC_PUSH) {
        loaded_val lv = memory_reads(in, s, res);
        loaded_deref = lv.deref;
        if (m == ZYDIS_MNEMONIC_MOV && o0.type == ZYDIS_OPERAND_TYPE_REGISTER && o0.size == 32 &&
            reg_id(o0.reg.value) >= 0 && reg_id(o0.reg.value) != 4 && o1.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            set_ptr = reg_id(o0.reg.value); /* a copy of a word: what it held */
            new_ptr = lv.ptr;
            new_arg = lv.deref ? lv.deref : lv.arg;
            new_argd = lv.deref ? ARGD_ANY : 0;
        }
        bool to_memory = false;
        for (int i = 0; i < in.zi.operand_count; i++)
            if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && (in.ops[i].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
                to_memory = true;
        if (lv.deref && to_memory) {
            if (lv.deref == ARG_MIXED)
                res->argany = true;
            else
                res->argbad.insert(lv.deref); /* stored */
        }
    }
    if (m != ZYDIS_MNEMONIC_PUSH && m != ZYDIS_MNEMONIC_PUSHFD && m != ZYDIS_MNEMONIC_PUSHF &&
        m != ZYDIS_MNEMONIC_PUSHAD && m != ZYDIS_MNEMONIC_PUSHA)
        memory_writes(in, s, res);
    /* the origin of every other register written: formed from a stack
     * address when the instruction reads one, else foreign.  A write of 8 or
     * 16 bits, or a conditional one, keeps the rest of the old value, so it
     * counts as a read of the register, as in reg_effects */
    bool reads_stack = false;
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        bool keeps = (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
                     (o.size < 32 || (o.actions & ZYDIS_OPERAND_ACTION_CONDWRITE));
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && ((o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) || keeps) &&
            reg_bit(o.reg.value) && stack_ptr(reg_origin(*s, o.reg.value)))
            reads_stack = true;
    }
    bool clears = (m == ZYDIS_MNEMONIC_XOR || m == ZYDIS_MNEMONIC_SUB) && o0.type == ZYDIS_OPERAND_TYPE_REGISTER &&
                  o1.type == ZYDIS_OPERAND_TYPE_REGISTER && o0.reg.value == o1.reg.value;
    if (wr & RB_ESP) {
        /* esp set some other way: aligned down in place (and esp, -16), or
         * from anything else (exchanged with a register or a word, moved
         * by CMOV, by a register's value added to it), where it may land
         * at any number */
        if (aligns_esp(in))
            s->h = UNKNOWN;
        else
            switch_stack(s, res);
    }
    /* a value computed from a pointer read from the caller's frame: a
     * pointer from that word at an offset not followed */
    int from_arg = 0;
    /* a string instruction moves each register it writes by itself */
    bool string_op = is_string_store(m) || m == ZYDIS_MNEMONIC_LODSB || m == ZYDIS_MNEMONIC_LODSW ||
                     m == ZYDIS_MNEMONIC_LODSD || m == ZYDIS_MNEMONIC_CMPSB || m == ZYDIS_MNEMONIC_CMPSW ||
                     m == ZYDIS_MNEMONIC_CMPSD || m == ZYDIS_MNEMONIC_SCASB || m == ZYDIS_MNEMONIC_SCASW ||
                     m == ZYDIS_MNEMONIC_SCASD;
    if (!clears && !string_op)
        for (int i = 0; i < in.zi.operand_count; i++) {
            const ZydisDecodedOperand &o = in.ops[i];
            bool keeps = (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
                         (o.size < 32 || (o.actions & ZYDIS_OPERAND_ACTION_CONDWRITE));
            int id = o.type == ZYDIS_OPERAND_TYPE_REGISTER ? reg_id(o.reg.value) : -1;
            if (id >= 0 && id != 4 && ((o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) || keeps) && s->arg[id])
                from_arg = from_arg && from_arg != s->arg[id] ? ARG_MIXED : s->arg[id];
        }
    if (!string_op)
        from_arg = join_arg(from_arg, loaded_deref);
    else if (loaded_deref && (m == ZYDIS_MNEMONIC_LODSB || m == ZYDIS_MNEMONIC_LODSW || m == ZYDIS_MNEMONIC_LODSD))
        s->arg[0] = join_arg(s->arg[0], loaded_deref);
    if (from_arg && (wr & RB_ESP))
        res->argany = true; /* esp formed from it */
    for (int r = 0; r < 8; r++)
        if (r != 4 && (wr & (1 << r))) {
            s->ptr[r] = reads_stack && !clears ? P_ANY : P_NONE;
            s->arg[r] = string_op ? s->arg[r] : from_arg;
            s->argd[r] = ARGD_ANY;
        }
    s->same &= ~wr;
    if (set_ptr >= 0) {
        s->ptr[set_ptr] = new_ptr;
        s->arg[set_ptr] = new_arg;
        s->argd[set_ptr] = new_arg ? new_argd : 0;
        s->same = (s->same & ~(1 << set_ptr)) | (new_same ? 1 << set_ptr : 0);
    }
    s->entry &= ~wr;
    s->lost = (s->lost & ~wr) | keep_lost;
}

/* Whether the profile patches a constant of the instruction that moves a
 * stack address: an immediate combined with a register that holds one, or
 * the displacement or address of a memory operand formed from one.  The
 * steps above place such an address from the image's constant, which the
 * patch replaces with a value known only when it runs. */
static bool patch_moves_stack_address(const xl_program *p, const xl_insn &in, const stack_state &s)
{
    auto pt = p->profile.patches.find(in.addr);
    if (pt == p->profile.patches.end())
        return false;
    for (int i = 0; i < in.zi.operand_count_visible; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (pt->second.kind == PATCH_IMM && o.type == ZYDIS_OPERAND_TYPE_REGISTER &&
            (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) && stack_ptr(reg_origin(s, o.reg.value)))
            return true;
        if (pt->second.kind != PATCH_IMM && o.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            ((o.mem.base != ZYDIS_REGISTER_NONE && stack_ptr(reg_origin(s, o.mem.base))) ||
             (o.mem.index != ZYDIS_REGISTER_NONE && stack_ptr(reg_origin(s, o.mem.index)))))
            return true;
    }
    return false;
}

/* After such an instruction: what it wrote and read through the operand lies
 * anywhere on the stack, and a register it set from the address holds an
 * address of the stack at a height not known. */
static void patched_stack_step(const xl_insn &in, stack_state *s, stack_result *res)
{
    for (int i = 0; i < in.zi.operand_count_visible; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type != ZYDIS_OPERAND_TYPE_MEMORY || o.mem.type != ZYDIS_MEMOP_TYPE_MEM)
            continue;
        if (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)
            unplaced_write(s, res);
        if (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ)
            unplaced_read(s, res);
    }
    int rd = 0, wr = 0;
    reg_effects(in, &rd, &wr);
    for (int r = 0; r < 8; r++)
        if (r != 4 && (wr & (1 << r)) && stack_ptr(s->ptr[r])) {
            s->ptr[r] = P_ANY;
            s->same &= ~(1 << r);
        }
}

/* A callee puts to any use values it read through the pointer in its word o
 * (h: the height before its return address is pushed): what it read there is
 * exposed, an address of this frame held there leaves the function. */
static void exposed_words(const xl_summary &g, stack_state *s, stack_result *res, int h, int o)
{
    long long at = (long long)o - h - 4;
    loaded_val v = stack_read(s, res, at, at + 4, READ_COPY);
    bool any = g.argrany.count(o) || g.argrany.count(DEREF + o);
    auto r = g.argr.find(o);
    if (v.arg > 0) {
        res->argbad.insert(DEREF + v.arg);
        if (any)
            res->argrany.insert(v.arg);
        else if (r != g.argr.end())
            arg_read(res, v.arg, r->second.first, r->second.second);
    } else if (v.ptr == P_ANY || (known_height(v.ptr) && any)) {
        /* anywhere, this frame and the caller's */
        frame_reached(s, res);
        res->argany = true;
    } else if (known_height(v.ptr) && r != g.argr.end()) {
        long long lo = -(long long)v.ptr + r->second.first, hi = -(long long)v.ptr + r->second.second;
        stack_read(s, res, lo, hi, READ_OTHER);
    }
}

/* The words of this frame that a callee reads as its arguments or beyond
 * them (h: the height before its return address is pushed): what it writes
 * through one lands where the word points, and one it puts to another use
 * leaves the function.  A callee that may read a word below the top that its
 * own activation has not written may find an address left there. */
static void callee_words(const xl_summary &g, stack_state *s, stack_result *res, int h)
{
    if (g.reads_stale) {
        /* its frame lies below the top */
        res->reads_stale = true;
        stale_read(s, res, LLONG_MIN / 2, h == UNKNOWN ? LLONG_MAX / 2 : -(long long)h);
    }
    if (g.argw.empty() && g.argbad.empty() && g.argbytes.empty() && g.rets.empty() && !g.argany)
        return;
    if (h == UNKNOWN || g.argany) {
        unplaced_read(s, res);
        if (!g.argw.empty()) {
            res->wild = true;
            unplaced_write(s, res);
        }
        return;
    }
    for (auto &kv : g.argw) {
        long long at = (long long)kv.first - h - 4;
        loaded_val v = stack_read(s, res, at, at + 4, READ_COPY);
        long long lo = kv.second.first, hi = kv.second.second;
        if (v.arg > 0) {
            arg_write(res, v.arg, lo, hi);
            if (s->esc)
                unplaced_write(s, res);
        } else if (known_height(v.ptr)) {
            if (v.ptr - lo > h)
                res->fallback = true; /* into the callee's own frame */
            else
                placed_write(s, res, -(long long)v.ptr + lo, -(long long)v.ptr + hi);
        } else if (v.ptr == P_ANY) {
            escape(s, res, P_ANY);
            unplaced_write(s, res);
        } else {
            res->wild = true;
            if (s->esc)
                unplaced_write(s, res);
        }
    }
    for (int o : g.argbad) {
        if (o >= DEREF) {
            exposed_words(g, s, res, h, o - DEREF);
            continue;
        }
        long long at = (long long)o - h - 4;
        loaded_val v = stack_read(s, res, at, at + 4, READ_COPY);
        if (v.arg > 0)
            res->argbad.insert(v.arg);
        else
            escape(s, res, v.ptr);
    }
    for (int o : g.argbytes)
        stack_read(s, res, (long long)o - h - 4, (long long)o - h - 3, READ_OTHER);
}

/* What the registers that a callee hands back hold, when they hold what it
 * read from a word of this frame (h: the height before the call). */
static std::vector<std::pair<int, loaded_val>> callee_rets(const xl_summary &g, stack_state *s, stack_result *res,
                                                          int h)
{
    std::vector<std::pair<int, loaded_val>> back;
    for (auto &kv : g.rets) {
        loaded_val v;
        if (h != UNKNOWN && !g.argany) {
            long long at = (long long)kv.second.first - h - 4;
            v = stack_read(s, res, at, at + 4, READ_COPY);
        }
        int d = kv.second.second;
        if (v.arg > 0) {
            v.argd = d;
        } else if (known_height(v.ptr)) {
            v.ptr = d == ARGD_ANY ? P_ANY : moved(v.ptr, -(long long)d);
        }
        back.push_back({kv.first, v});
    }
    return back;
}

/* An INT whose vector the runtime serves itself (BIOS video and keyboard,
 * DOS, the multiplex, DPMI and mouse interrupts): never handed to guest code. */
static bool runtime_vector(const xl_insn &in)
{
    if (in.zi.operand_count < 1 || in.ops[0].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return false;
    switch (in.ops[0].imm.value.u & 0xFF) {
    case 0x10: case 0x16: case 0x21: case 0x2F: case 0x31: case 0x33:
        return true;
    default:
        return false;
    }
}

/* Where a callee (or a tail call's target) with summary g may leave esp,
 * seen from s: on a stack at a number (*moves), or set from entry values of
 * this function that its own caller judges (*from_entry); any value handed
 * over that may be a number moves this stack. */
static void callee_esp(const xl_summary &g, const stack_state &s, bool *moves, int *from_entry)
{
    int here = on_this_stack(s) | s.lost;
    *from_entry = g.ret_moved_from & s.entry & ~here;
    *moves = g.numbered_ret || (g.ret_moved_from & ~s.entry & ~here) != 0;
}

/* Whether a routine entered now (called or tail-called) may find its own
 * frame reached from outside: an address that left while its word lay at or
 * above the top lies in that frame once the top has moved above it (or may,
 * when the top's height is lost), as one handed over below the top; so does
 * one that a word at or above the top holds, since the routine may read the
 * word (as its argument or past it) and read or write through it. */
static bool entered_frame_reached(const stack_state &s)
{
    if (s.esc_deep != P_NONE && (s.h == UNKNOWN || s.esc_deep > s.h))
        return true;
    /* every word, at each call: the smallest and largest address held tell */
    const hmap_node *t = s.held.root.get();
    if (!t)
        return false;
    if (s.h == UNKNOWN || t->min_value == P_ANY || t->max_value > s.h)
        return true;
    bool reached = false;
    if (t->min_value < P_ANY)
        s.held.each([&](int, int v) { reached = reached || v == P_ANY; });
    return reached;
}

/* What a checked call leaves the caller, given that esp came back at height
 * h and ebp as it was before the call (saved): the stack above the top is
 * followed again, and ebp holds what it held. */
static void resynced(stack_state *s, int h, const stack_state &saved)
{
    const int b = 5;
    s->h = h;
    forget_above(s, h);
    s->ptr[b] = saved.ptr[b];
    s->arg[b] = saved.arg[b];
    s->argd[b] = saved.argd[b];
    s->entry = (s->entry & ~RB_EBP) | (saved.entry & RB_EBP);
    s->lost = (s->lost & ~RB_EBP) | (saved.lost & RB_EBP);
    s->same = (s->same & ~RB_EBP) | (saved.same & RB_EBP);
}

/* An indirect near CALL through a register or a 32-bit word, of the form the
 * emitter carries out through rt_call_indirect. */
static bool plain_indirect_call(const xl_program *p, const xl_node &n)
{
    const xl_insn &in = *n.in;
    if (!in.ok || in.zi.mnemonic != ZYDIS_MNEMONIC_CALL || n.flow == FLOW_CALL)
        return false;
    if (xl_branch_rewritten(p, in) || xl_call_to_next(in))
        return false;
    return in.ops[0].type != ZYDIS_OPERAND_TYPE_POINTER && in.zi.operand_width == 32 &&
           in.zi.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR &&
           !(in.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY && in.ops[0].size != 32) &&
           (in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER || in.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY);
}

/* Effects of a call-out on the stack state. */
static void stack_callout(const xl_program *p, const xl_node &n, site_kind k, stack_state *s, stack_result *res)
{
    int h = s->h;
    const stack_state before = *s;
    const u32 at = n.in->addr;
    res->checks.erase(at);
    if (n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_CALL && entered_frame_reached(*s))
        res->fallback = true;
    if (k == SITE_CALL) {
        const xl_summary &g = p->summaries.at(n.target);
        bool comes_moved;
        int from_entry;
        callee_esp(g, *s, &comes_moved, &from_entry);
        /* the pointers the callee may read, then the return address it is given */
        escape_regs(s, res, g.reads);
        callee_words(g, s, res, h);
        std::vector<std::pair<int, loaded_val>> back = callee_rets(g, s, res, h);
        push_word(s, res, 4, P_NONE);
        if (g.fallback || !g.precise || g.ret_pop == -1) {
            int pop = g.ret_pop > 0 ? g.ret_pop : 0;
            unplaced_write(s, res);
            frame_reached(s, res);
            res->leaks = true;
            s->h = UNKNOWN;
            s->entry = 0;
            s->lost = RB_ALL & ~RB_ESP;
            s->same = 0;
            for (int r = 0; r < 8; r++) {
                s->ptr[r] = P_NONE; /* foreign, and the frame counts as reachable */
                s->arg[r] = 0;
            }
            if (res->resync && h != UNKNOWN && h - pop >= 0) {
                resynced(s, h - pop, before);
                res->checks[at] = pop;
                return;
            }
            /* it may come back with esp on a stack at a number (a precise
             * one comes back at its entry height) */
            if (comes_moved)
                switch_stack(s, res);
            else if (from_entry)
                switch_left_to_caller(s, res, from_entry);
            return;
        }
        if (g.reach > 4) {
            if (h == UNKNOWN || g.reach == REACH_ANY)
                unplaced_write(s, res);
            else
                placed_write(s, res, -(long long)h, (long long)g.reach - h - 4);
        }
        if (g.wild) {
            res->wild = true;
            if (s->esc)
                unplaced_write(s, res);
        }
        if (g.leaks) {
            frame_reached(s, res);
            res->leaks = true;
        }
        s->h = h == UNKNOWN ? UNKNOWN : h - (g.ret_pop > 0 ? g.ret_pop : 0);
        if (s->h != UNKNOWN)
            forget_above(s, s->h);
        s->entry &= ~g.mod;
        /* what it changed is a number unless it may hand back a stack
         * address there (a frame pointer it gave back, taken as one of this
         * stack) */
        s->lost = (s->lost & ~g.mod) | (g.mod & g.ptr_regs & ~RB_ESP);
        s->same &= ~g.mod;
        for (int r = 0; r < 8; r++)
            if (g.mod & (1 << r)) {
                s->ptr[r] = P_NONE; /* when it leaks, esc makes writes through them unplaced */
                s->arg[r] = 0;
            }
        for (auto &b : back) {
            s->ptr[b.first] = b.second.ptr;
            s->arg[b.first] = b.second.arg;
            s->argd[b.first] = b.second.arg ? b.second.argd : 0;
        }
    } else {
        /* INT keeps esp and writes only through the pointers it is given;
         * the services of the runtime's own vectors neither take ebp as an
         * address nor change it; an indirect, far or native call may do
         * anything */
        bool is_int = n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_INT;
        int keeps = is_int && runtime_vector(*n.in) ? RB_EBP : 0;
        escape_regs(s, res, RB_ALL & ~keeps);
        res->wild = true;
        if (is_int) {
            if (s->esc)
                unplaced_write(s, res);
        } else {
            if (h != UNKNOWN)
                push_word(s, res, 4, P_NONE);
            unplaced_write(s, res);
            frame_reached(s, res);
            res->leaks = true;
            s->h = UNKNOWN;
        }
        bool checked = res->resync && h != UNKNOWN && plain_indirect_call(p, n);
        s->entry = 0;
        /* ebp kept across the runtime's own services keeps what it held:
         * a number, when it held one, stays a number */
        s->lost = (RB_ALL & ~RB_ESP & ~keeps) | (s->lost & keeps);
        s->same &= keeps;
        for (int r = 0; r < 8; r++)
            if (!(keeps & (1 << r))) {
                s->ptr[r] = P_NONE;
                s->arg[r] = 0;
            }
        if (checked) {
            resynced(s, h, before);
            res->checks[at] = 0;
        }
    }
}

/* A register that holds a pointer read from the caller's frame at a RET:
 * the caller learns which. */
static void note_ret(stack_result *res, int r, int o, int d)
{
    if (o >= DEREF) {
        res->argbad.insert(o);
        return;
    }
    auto it = res->rets.find(r);
    if (it == res->rets.end())
        res->rets[r] = {o, d};
    else if (it->second.first != o)
        res->argany = true;
    else if (it->second.second != d)
        it->second.second = ARGD_ANY;
}

/* Registers that may hold an address of the stack: one of a known height or
 * not, or a value a callee or call-out gave back. */
static int stack_regs(const stack_state &s)
{
    int m = s.lost;
    for (int r = 0; r < 8; r++)
        if (r != 4 && stack_ptr(s.ptr[r]))
            m |= 1 << r;
    return m & ~RB_ESP;
}

/* A RET or a tail call hands the registers to the caller: an address of its
 * frame, or one not known, reaches it.  A pointer read from the caller's
 * frame goes back to it at a RET; a tail call's target may use it anyhow. */
static void hand_back(stack_state *s, stack_result *res, int regs, bool ret)
{
    for (int r = 0; r < 8; r++) {
        if (r != 4 && (regs & (1 << r)) && (s->ptr[r] == P_ANY || (known_height(s->ptr[r]) && s->ptr[r] <= 0)))
            res->leaks = true;
        if (r != 4 && (regs & (1 << r))) {
            if (ret && s->arg[r] > 0)
                note_ret(res, r, s->arg[r], s->argd[r]);
            else
                arg_misused(s, res, r);
        }
    }
}

static stack_result analyse_stack(const xl_program *p, const xl_function &f, bool resync = false)
{
    stack_result res;
    res.resync = resync;
    res.prog = p;
    res.fn = &f;
    std::map<u32, stack_state> in;
    in[f.entry].seen = true;
    /* called on a stack at a number: its own frame is reachable from the start */
    in[f.entry].numbered = in[f.entry].esc = p->exposed.count(f.entry) != 0;
    std::vector<u32> work{f.entry};
    while (!work.empty()) {
        u32 a = work.back();
        work.pop_back();
        const xl_node &n = f.nodes.at(a);
        stack_state s = in[a];
        /* a frame reached on one of the paths that meet here: the addresses
         * its words hold on the others leave the function as well */
        if (s.esc && (!s.held.empty() || !s.stale.empty()))
            frame_reached(&s, &res);
        site_kind k = site_of(p, n);
        const xl_insn &ins = *n.in;
        bool goes_on = true;
        if (k == SITE_END)
            goes_on = false;
        if (n.flow == FLOW_TERMINATE)
            goes_on = false;
        if (k == SITE_EXIT) {
            if (s.numbered && ins.ok && (ins.zi.mnemonic == ZYDIS_MNEMONIC_JMP || xl_computed_branch(p, n)))
                res.exposes_all = true;
            res.precise = false;
            res.reach = REACH_ANY;
            res.wild = res.leaks = true;
            goes_on = !n.succ.empty(); /* the known cases of a computed jump go on */
        }
        if (k == SITE_RET) {
            if (s.h != 0)
                res.precise = false;
            note_pop(&res, ins.zi.operand_count_visible ? (int)(ins.ops[0].imm.value.u & 0xFFFF) : 0);
            res.pres &= s.entry;
            res.numbered_ret = res.numbered_ret || s.moved;
            res.ret_moved_from |= s.moved_from;
            res.ptr_regs |= stack_regs(s);
            hand_back(&s, &res, RB_ALL, true);
            goes_on = false;
        }
        if (n.tail) {
            if (s.numbered && p->functions.count(n.target))
                res.exposes.insert(n.target);
            if (entered_frame_reached(s))
                res.fallback = true;
            res.ret_moved_from |= s.moved_from;
            res.numbered_ret = res.numbered_ret || s.moved;
            if (p->summaries.count(n.target)) {
                bool moves;
                int from_entry;
                callee_esp(p->summaries.at(n.target), s, &moves, &from_entry);
                res.ret_moved_from |= from_entry;
                res.numbered_ret = res.numbered_ret || moves;
            }
            if (s.h != 0 || is_native(p, n.target) || !p->summaries.count(n.target)) {
                res.ptr_regs = RB_ALL & ~RB_ESP;
                res.precise = false;
                res.reach = REACH_ANY;
                res.wild = res.leaks = true;
            } else {
                const xl_summary &g = p->summaries.at(n.target);
                if (g.fallback || !g.precise || g.ret_pop == -1) {
                    res.precise = false;
                    res.reach = REACH_ANY;
                    res.leaks = true;
                } else if (g.ret_pop != -2) {
                    note_pop(&res, g.ret_pop);
                }
                for (int r = 0; r < 8; r++)
                    if (r != 4 && (g.use & (1 << r)) && stack_ptr(s.ptr[r]) &&
                        !(known_height(s.ptr[r]) && s.ptr[r] <= 0))
                        res.fallback = true; /* an address below the entry esp reaches the target's frame */
                hand_back(&s, &res, g.use, false);
                res.ptr_regs |= g.ptr_regs | (stack_regs(s) & ~g.mod);
                res.reach = std::max(res.reach, g.reach);
                res.wild = res.wild || g.wild;
                res.leaks = res.leaks || g.leaks;
                /* its words of the caller's frame are this function's */
                for (auto &kv : g.argw)
                    arg_write(&res, kv.first, kv.second.first, kv.second.second);
                res.argbad.insert(g.argbad.begin(), g.argbad.end());
                res.argbytes.insert(g.argbytes.begin(), g.argbytes.end());
                res.argrany.insert(g.argrany.begin(), g.argrany.end());
                for (auto &kv : g.argr)
                    arg_read(&res, kv.first, kv.second.first, kv.second.second);
                for (auto &kv : g.rets)
                    note_ret(&res, kv.first, kv.second.first, kv.second.second);
                res.argany = res.argany || g.argany;
                res.reads_stale = res.reads_stale || g.reads_stale;
                res.pres &= s.entry & ~g.mod;
            }
        }
        if (!goes_on)
            continue;
        if (s.numbered && (k == SITE_CALL || k == SITE_OBSERVER)) {
            /* what it calls runs on this stack; natives and INT services
             * run guest code, if at all, as interrupt handlers do */
            if (n.flow == FLOW_CALL && p->functions.count(n.target) && !is_native(p, n.target))
                res.exposes.insert(n.target);
            else if (ins.zi.mnemonic == ZYDIS_MNEMONIC_CALL && n.flow != FLOW_CALL)
                res.exposes_all = true;
        }
        int wrote = RB_ALL;
        if (k == SITE_CALL || k == SITE_OBSERVER) {
            if (k == SITE_OBSERVER && n.flow == FLOW_CALL && p->noreturn.count(n.target))
                continue;
            stack_callout(p, n, k, &s, &res);
        } else {
            bool blur = patch_moves_stack_address(p, ins, s);
            stack_step(n, &s, &res);
            if (blur)
                patched_stack_step(ins, &s, &res);
            else if (ins.ok) {
                int read;
                reg_effects(ins, &read, &wrote);
            }
        }
        /* the one height of a register lasts while nothing writes it (it is
         * set only where paths join, for a register of ptr P_ANY) */
        for (int r = 0; r < 8; r++)
            if ((wrote & (1 << r)) || s.ptr[r] != P_ANY)
                s.maybe[r] = P_NONE;
        for (u32 t : n.succ) {
            stack_state before = in[t];
            merge_stack(&in[t], s);
            if (!(before == in[t]))
                work.push_back(t);
        }
    }
    if (res.ret_pop == -1)
        res.precise = false;
    if (!res.precise)
        res.pres = 0;
    /* a word of the caller's frame that this function wrote may hold a
     * pointer of its own making when it is read back */
    if (res.reach > 4 && !res.argw.empty())
        res.wild = true;
    return res;
}

/* ---- one function with the current summaries ---------------------------------- */

static const xl_summary &callee(const xl_program *p, u32 a) { return p->summaries.at(a); }

static bool callee_observes(const xl_program *p, const xl_node &n)
{
    return is_native(p, n.target) || !p->summaries.count(n.target) || callee(p, n.target).observes;
}

/* A translated callee whose summary gives the flags it reads: also one that
 * observes all of cpu, since its flag facts come from its own body. */
static bool callee_flags_known(const xl_program *p, const xl_node &n)
{
    return !is_native(p, n.target) && p->summaries.count(n.target);
}

/* Flags live on entry to node sn, given its live_out. */
static int flags_in(const xl_program *p, const xl_node &sn)
{
    site_kind k = site_of(p, sn);
    if (k == SITE_CALL && callee_flags_known(p, sn)) {
        const xl_summary &g = callee(p, sn.target);
        return g.fin | (g.fthru & sn.live_out);
    }
    if (passes_flags(p, sn))
        return p->map_fin | sn.live_out;
    if (k == SITE_CALL || k == SITE_OBSERVER)
        return F_ALL;
    return (sn.live_out & ~sn.def) | sn.use;
}

/* Flags read by the exit or tail call of n itself. */
static int flags_at_exit(const xl_program *p, const xl_node &n, int fret)
{
    site_kind k = site_of(p, n);
    int out = 0;
    if (k == SITE_RET)
        out = fret;
    else if (k == SITE_EXIT) /* on through the map, or back to a far or interrupt caller */
        out = n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_HLT ? 0 : p->map_fret;
    if (n.tail) {
        if (!callee_flags_known(p, n))
            out |= F_ALL;
        else
            out |= callee(p, n.target).fin | (callee(p, n.target).fthru & fret);
    }
    return out;
}

static void flag_liveness(const xl_program *p, xl_function *f, int fret)
{
    for (auto &kv : f->nodes)
        kv.second.live_out = 0;
    auto live_in = [&](u32 s) -> u64 { return (u64)flags_in(p, f->nodes.at(s)); };
    xl_backward_flow(*f, live_in, [&](u32 a, u64 from_succ) {
        xl_node &n = f->nodes.at(a);
        int out = flags_at_exit(p, n, fret) | (int)from_succ;
        if (out == n.live_out)
            return false;
        n.live_out = out;
        return true;
    });
}

static int entry_flags_of(const xl_program *p, const xl_function &f, int fret)
{
    const xl_node &e = f.nodes.at(f.entry);
    return flags_in(p, e) | flags_at_exit(p, e, fret);
}

struct dirty_state {
    bool seen = false;
    int regs = 0, flags = 0;
};

/* Dirty registers and flags forward from entry; fills the store and reload sets. */
static void traffic(const xl_program *p, xl_function *f, int fret)
{
    std::map<u32, dirty_state> in;
    in[f->entry].seen = true;
    std::vector<u32> work{f->entry};
    while (!work.empty()) {
        u32 a = work.back();
        work.pop_back();
        xl_node &n = f->nodes.at(a);
        dirty_state d = in[a];
        int rd = 0, wr = 0;
        reg_effects(*n.in, &rd, &wr);
        int fw = flag_writes(n);
        site_kind k = site_of(p, n);
        int regs_here = d.regs | RB_ESP;
        n.st_regs = regs_here;
        n.st_flags = d.flags;
        n.ld_regs = RB_ALL;
        n.ld_flags = F_ALL;
        dirty_state out = d;
        switch (k) {
        case SITE_CALL:
            if (!callee_observes(p, n)) {
                const xl_summary &g = callee(p, n.target);
                n.st_regs = regs_here & (g.use | g.mod | RB_ESP);
                n.st_flags = d.flags & (g.fin | (g.fthru & n.live_out));
                n.ld_regs = g.mod | RB_ESP;
                n.ld_flags = g.fmod;
                out.regs = regs_here & ~n.st_regs & ~n.ld_regs;
                out.flags = d.flags & ~n.st_flags & ~n.ld_flags;
            } else {
                n.st_flags = d.flags & flags_in(p, n);
                out.regs = out.flags = 0;
            }
            break;
        case SITE_OBSERVER:
            n.st_flags = d.flags & flags_in(p, n);
            out.regs = out.flags = 0;
            break;
        case SITE_RET:
            n.st_flags = d.flags & fret;
            break;
        case SITE_EXIT:
            n.st_flags = d.flags & flags_at_exit(p, n, fret);
            break;
        case SITE_END:
            break;
        case SITE_PLAIN:
            out.regs |= wr;
            out.flags |= fw;
            break;
        }
        /* a tail call and a poll come after the instruction's own writes
         * (LOOP decrements ecx first): what they store is what is dirty then */
        if (n.tail) {
            if (k == SITE_PLAIN)
                n.st_regs = regs_here | wr;
            n.st_flags = (k == SITE_PLAIN ? out.flags : d.flags) & flags_at_exit(p, n, fret);
        }
        if (is_poll(n)) {
            n.poll_regs = regs_here | wr;
            n.poll_flags = (d.flags | fw) & n.live_out;
        }
        for (u32 s : n.succ) {
            dirty_state &t = in[s];
            int r = t.regs | out.regs, fl = t.flags | out.flags;
            if (!t.seen || r != t.regs || fl != t.flags) {
                t.seen = true;
                t.regs = r;
                t.flags = fl;
                work.push_back(s);
            }
        }
    }
}

/* Registers whose value in cpu a call or tail call of n relies on. */
static int callee_regs(const xl_program *p, const xl_node &n)
{
    if (site_of(p, n) == SITE_OBSERVER || callee_observes(p, n))
        return RB_ALL;
    const xl_summary &g = callee(p, n.target);
    return g.use | g.mod;
}

/* Registers whose value a call or tail call of n may read before writing. */
static int callee_reads(const xl_program *p, const xl_node &n)
{
    if (site_of(p, n) == SITE_OBSERVER || is_native(p, n.target) || !p->summaries.count(n.target))
        return RB_ALL;
    return callee(p, n.target).reads;
}

/* Registers live at entry, two ways.  *vars: the variables that must hold
 * their entry value, read before written, counting every store as a read of
 * the registers it stores (the entry loads).  Returned: the registers whose
 * entry value must be in cpu, which adds what callees read there and, at a
 * poll, every register: the periodic service needs all of cpu, and what this
 * function has not changed is stored by its caller. */
static int reg_liveness(const xl_program *p, const xl_function &f, int *vars, bool polls = true)
{
    std::map<u32, int> live_in, var_in;
    /* a node hands its predecessors both sets, var_in in the upper bits */
    auto both_in = [&](u32 s) -> u64 { return (u64)(u32)live_in[s] | (u64)(u32)var_in[s] << 32; };
    xl_backward_flow(f, both_in, [&](u32 a, u64 from_succ) {
        const xl_node &n = f.nodes.at(a);
        int rd = 0, wr = 0;
        reg_effects(*n.in, &rd, &wr);
        site_kind k = site_of(p, n);
        int out = (int)(u32)from_succ, vout = (int)(u32)(from_succ >> 32);
        int v, vv;
        switch (k) {
        case SITE_CALL:
        case SITE_OBSERVER:
            /* what the callee reads, and what it may leave as it was
             * for the reload, is in cpu: stored, or as loaded at entry */
            v = (out & ~n.ld_regs) | n.st_regs | rd | (polls ? callee_regs(p, n) : callee_reads(p, n));
            vv = (vout & ~n.ld_regs) | n.st_regs | rd;
            break;
        case SITE_RET:
        case SITE_EXIT:
            v = out | n.st_regs | rd;
            vv = vout | n.st_regs | rd;
            break;
        case SITE_END:
            v = out | rd;
            vv = vout | rd;
            break;
        default:
            v = (out & ~(wr & ~rd)) | rd;
            vv = (vout & ~(wr & ~rd)) | rd;
            break;
        }
        if (n.tail) {
            v |= n.st_regs | (polls ? callee_regs(p, n) : callee_reads(p, n));
            vv |= n.st_regs;
        }
        if (is_poll(n) && polls) {
            v |= RB_ALL;
            vv |= n.poll_regs;
        }
        if (v == live_in[a] && vv == var_in[a])
            return false;
        live_in[a] = v;
        var_in[a] = vv;
        return true;
    });
    *vars = var_in[f.entry] | RB_ESP;
    return live_in[f.entry] | RB_ESP;
}

/* The summary that promises nothing: every caller stores and reloads all. */
static xl_summary opaque_summary(void)
{
    xl_summary s;
    s.observes = true;
    s.precise = false;
    s.use = s.mod = s.reads = s.ptr_regs = RB_ALL;
    s.pres = 0;
    s.fin = s.fthru = s.fmod = s.fret = F_ALL;
    s.reach = REACH_ANY;
    s.wild = s.leaks = true;
    s.argany = s.reads_stale = true;
    return s;
}

/* The flag facts of a summary, which do not depend on what the function's
 * callers read: fin is what it reads when its RETs read only what a RET that
 * misses its expected address may lead to (miss: nothing for a precise
 * function, what code through the map reads for any other), fthru what it
 * reads when every RET reads all. */
static void flag_facts(const xl_program *p, xl_function *f, int miss, xl_summary *s)
{
    flag_liveness(p, f, miss);
    s->fin = entry_flags_of(p, *f, miss);
    flag_liveness(p, f, F_ALL);
    s->fthru = entry_flags_of(p, *f, F_ALL);
}

/* The function's own summary from its body and the current summaries of its
 * callees. */
static xl_summary summarise(const xl_program *p, xl_function *f)
{
    stack_result st = analyse_stack(p, *f);
    if (st.fallback) {
        /* the flags it reads come from its instructions and callees alone,
         * whatever its stack use */
        xl_summary s = opaque_summary();
        s.fallback = true;
        s.numbered_ret = st.numbered_ret;
        s.ret_moved_from = st.ret_moved_from;
        flag_facts(p, f, p->map_fret, &s);
        return s;
    }
    xl_summary s;
    s.precise = st.precise;
    s.ret_pop = st.ret_pop;
    s.pres = st.pres;
    s.reach = st.reach;
    s.wild = st.wild;
    s.leaks = st.leaks;
    s.argw = st.argw;
    s.argbad = st.argbad;
    s.argbytes = st.argbytes;
    s.rets = st.rets;
    s.argr = st.argr;
    s.argrany = st.argrany;
    s.argany = st.argany;
    s.reads_stale = st.reads_stale;
    s.numbered_ret = st.numbered_ret;
    s.ret_moved_from = st.ret_moved_from;
    s.ptr_regs = st.ptr_regs;
    bool observes = !st.precise;
    int mod = 0, fmod = 0;
    for (auto &kv : f->nodes) {
        const xl_node &n = kv.second;
        int rd = 0, wr = 0;
        reg_effects(*n.in, &rd, &wr);
        mod |= wr;
        fmod |= flag_writes(n);
        site_kind k = site_of(p, n);
        if (k == SITE_OBSERVER || k == SITE_EXIT)
            observes = true;
        if (k == SITE_CALL || n.tail) {
            if (callee_observes(p, n)) {
                observes = true;
            } else {
                mod |= callee(p, n.target).mod;
                fmod |= callee(p, n.target).fmod;
            }
        }
    }
    /* a RET that misses its expected address goes on through the map */
    flag_facts(p, f, st.precise ? 0 : p->map_fret, &s);
    traffic(p, f, F_ALL);
    int vars = 0;
    int use = reg_liveness(p, *f, &vars);
    s.observes = observes;
    /* the guest handlers that a poll runs keep to their own frame: they
     * take no pointer from the registers */
    s.reads = reg_liveness(p, *f, &vars, false);
    if (observes) {
        s.use = s.mod = RB_ALL;
        s.fmod = F_ALL;
    } else {
        s.use = use;
        s.mod = (mod & ~s.pres) | RB_ESP;
        s.fmod = fmod;
    }
    return s;
}

/* ---- the whole program ------------------------------------------------------------ */

/* Entries that the runtime enters other than through the code map: the
 * program entry, profile entries, hooks.  Their RETs compute what a caller
 * through the map may read. */
static std::set<u32> runtime_callers(const xl_program *p)
{
    std::set<u32> u;
    u.insert(p->image.entry);
    u.insert(p->profile.entries.begin(), p->profile.entries.end());
    for (auto &h : p->profile.hooks)
        u.insert(h.first);
    return u;
}

static bool same(const xl_summary &a, const xl_summary &b)
{
    return a.observes == b.observes && a.precise == b.precise && a.fallback == b.fallback && a.ret_pop == b.ret_pop &&
           a.use == b.use && a.reads == b.reads && a.mod == b.mod && a.pres == b.pres && a.fin == b.fin && a.fthru == b.fthru &&
           a.fmod == b.fmod && a.reach == b.reach && a.wild == b.wild && a.leaks == b.leaks && a.argw == b.argw &&
           a.argbad == b.argbad && a.argbytes == b.argbytes && a.rets == b.rets && a.argr == b.argr &&
           a.argrany == b.argrany && a.argany == b.argany &&
           a.reads_stale == b.reads_stale && a.numbered_ret == b.numbered_ret && a.ptr_regs == b.ptr_regs &&
           a.ret_moved_from == b.ret_moved_from;
}

/* The new value only ever widens the old one: the rounds over a group of
 * functions that call each other settle in a bounded number of steps. */
static xl_summary widen(const xl_summary &old, const xl_summary &now)
{
    if (old.fallback || now.fallback) {
        xl_summary s = opaque_summary();
        s.fallback = true;
        s.fin = old.fin | now.fin;
        s.fthru = old.fthru | now.fthru;
        s.numbered_ret = old.numbered_ret || now.numbered_ret;
        s.ret_moved_from = old.ret_moved_from | now.ret_moved_from;
        return s;
    }
    xl_summary s = now;
    s.observes = old.observes || now.observes;
    s.precise = old.precise && now.precise;
    if (old.ret_pop != -2 && now.ret_pop != old.ret_pop)
        s.ret_pop = now.ret_pop == -2 ? old.ret_pop : -1;
    s.use |= old.use;
    s.reads |= old.reads;
    s.mod |= old.mod;
    s.pres &= old.pres;
    s.fin |= old.fin;
    s.fthru |= old.fthru;
    s.fmod |= old.fmod;
    /* a reach that grows again (a frame that climbs with each recursion) is unbounded */
    s.reach = now.reach > old.reach && old.reach > 4 ? REACH_ANY : std::max(old.reach, now.reach);
    s.wild = old.wild || now.wild;
    s.leaks = old.leaks || now.leaks;
    /* a range that grows again (a pointer that moves with each recursion)
     * counts as a word put to any use */
    for (auto &kv : old.argw) {
        auto it = s.argw.find(kv.first);
        if (it == s.argw.end()) {
            s.argw.insert(kv);
            continue;
        }
        if (it->second.first < kv.second.first || it->second.second > kv.second.second) {
            /* its writes through the word then count as wild, the range stays */
            s.argbad.insert(kv.first);
            s.wild = true;
        }
        it->second = kv.second;
    }
    s.argbad.insert(old.argbad.begin(), old.argbad.end());
    s.argbytes.insert(old.argbytes.begin(), old.argbytes.end());
    s.argrany.insert(old.argrany.begin(), old.argrany.end());
    for (auto &kv : old.argr) {
        auto it = s.argr.find(kv.first);
        if (it == s.argr.end())
            s.argr.insert(kv);
        else if (it->second.first < kv.second.first || it->second.second > kv.second.second)
            s.argrany.insert(kv.first); /* grows again: anywhere */
        else
            it->second = kv.second;
    }
    for (auto &kv : old.rets) {
        auto it = s.rets.find(kv.first);
        if (it == s.rets.end())
            s.rets.insert(kv);
        else if (it->second.first != kv.second.first)
            s.argany = true;
        else if (it->second.second != kv.second.second)
            it->second.second = ARGD_ANY;
    }
    s.argany = s.argany || old.argany || now.argany;
    s.reads_stale = old.reads_stale || now.reads_stale;
    s.numbered_ret = old.numbered_ret || now.numbered_ret;
    s.ret_moved_from = old.ret_moved_from | now.ret_moved_from;
    s.ptr_regs = old.ptr_regs | now.ptr_regs;
    return s;
}

/* The translated functions that a node calls or tail-calls directly. */
static bool direct_target(const xl_program *p, const xl_node &n, u32 *t)
{
    if (!p->functions.count(n.target) || is_native(p, n.target))
        return false;
    if ((n.flow == FLOW_CALL && site_of(p, n) == SITE_CALL) || n.tail) {
        *t = n.target;
        return true;
    }
    return false;
}

/* Strongly connected components of the direct call graph, callees before
 * their callers (Tarjan's order), without recursion on the host stack. */
static std::vector<std::vector<u32>> call_groups(const xl_program *p)
{
    std::map<u32, std::vector<u32>> edges;
    for (auto &fk : p->functions) {
        std::vector<u32> &e = edges[fk.first];
        for (auto &nk : fk.second.nodes) {
            u32 t;
            if (direct_target(p, nk.second, &t))
                e.push_back(t);
        }
    }
    std::map<u32, int> index, low;
    std::set<u32> on_stack;
    std::vector<u32> stack;
    std::vector<std::vector<u32>> groups;
    int next = 0;
    for (auto &fk : p->functions) {
        if (index.count(fk.first))
            continue;
        std::vector<std::pair<u32, size_t>> frames{{fk.first, 0}};
        index[fk.first] = low[fk.first] = next++;
        stack.push_back(fk.first);
        on_stack.insert(fk.first);
        while (!frames.empty()) {
            u32 v = frames.back().first;
            size_t &i = frames.back().second;
            const std::vector<u32> &e = edges[v];
            if (i < e.size()) {
                u32 w = e[i++];
                if (!index.count(w)) {
                    index[w] = low[w] = next++;
                    stack.push_back(w);
                    on_stack.insert(w);
                    frames.push_back({w, 0});
                } else if (on_stack.count(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            if (low[v] == index[v]) {
                std::vector<u32> g;
                u32 w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack.erase(w);
                    g.push_back(w);
                } while (w != v);
                groups.push_back(g);
            }
            frames.pop_back();
            if (!frames.empty())
                low[frames.back().first] = std::min(low[frames.back().first], low[v]);
        }
    }
    return groups;
}

/* The flags a function translated without summaries reads after its direct
 * call n.  Its body stores every flag before a call and reloads every flag
 * after it, but what reads them is only its own instructions, its RETs (what
 * its own callers read), and the callees and call-outs after n, which read
 * what their summaries say (fin, and fthru where the flags pass on):
 * live_out from the liveness with those readers (plain_body computes the
 * same), bounded by the plain liveness, where every call reads every flag.
 * Its stack addresses may reach the callee's frame (why it has no
 * summaries), so the callee may leave through the map like an imprecise
 * function: its RETs compute the return set too. */
static int fallback_live(const xl_program *p, const xl_node &n, int plain)
{
    return (n.live_out | p->map_fret) & plain;
}

/* The flags that each function's direct callers read after it returns, from
 * the callers down: a group is finished before any function it calls. */
static void caller_flags(xl_program *p, const std::vector<std::vector<u32>> &groups,
                         const std::map<u32, std::map<u32, int>> &plain_live)
{
    std::set<u32> open = runtime_callers(p);
    for (auto &fk : p->functions) {
        xl_summary &s = p->summaries[fk.first];
        /* the runtime reads none of the flags, and a RET that misses its
         * expected address goes on through the map */
        s.fret = open.count(fk.first) || !s.precise ? p->map_fret : 0;
    }
    /* in a group, a function is worked out again only when its fret grew:
     * what it hands its callees depends on nothing else that changes here */
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
        std::deque<u32> work(g->begin(), g->end());
        std::set<u32> queued(g->begin(), g->end());
        const std::set<u32> members(g->begin(), g->end());
        while (!work.empty()) {
            u32 a = work.front();
            work.pop_front();
            queued.erase(a);
            const xl_summary &self = p->summaries[a];
            xl_function &f = p->functions[a];
            p->caller_flag_steps++;
            /* a function without summaries gets its plain flags back below */
            flag_liveness(p, &f, self.fret);
            for (auto &nk : f.nodes) {
                const xl_node &n = nk.second;
                u32 t;
                if (!direct_target(p, n, &t))
                    continue;
                int live = self.fallback ? fallback_live(p, n, plain_live.at(a).at(nk.first)) : n.live_out;
                int add = n.tail ? self.fret : live;
                xl_summary &ts = p->summaries[t];
                if ((ts.fret | add) != ts.fret) {
                    ts.fret |= add;
                    if (members.count(t) && queued.insert(t).second)
                        work.push_back(t);
                }
            }
        }
    }
}

/* Stores, reloads and flags of one body whose RETs give its callers fret. */
static void finish_body(xl_program *p, xl_function *f, int fret)
{
    flag_liveness(p, f, fret);
    traffic(p, f, fret);
    int vars = 0;
    reg_liveness(p, *f, &vars);
    f->entry_regs = vars;
    f->entry_flags = entry_flags_of(p, *f, fret);
}

/* Translated as without summaries: every register and flag is stored before
 * each call-out, RET and poll and reloaded after each call-out.  Only the
 * flags have their readers counted: the flags it computes and loads at entry
 * are those that its instructions, its RETs (fret: what its callers read,
 * and the return set, since it is imprecise), and the callees and call-outs
 * that its stores reach read (what their summaries say), as for any
 * function; the rest are stored as they stand and nothing reads them.  The
 * plain liveness (every call reads every flag) bounds them. */
static void plain_body(const xl_program *p, xl_function *f, int fret, const std::map<u32, int> &live)
{
    flag_liveness(p, f, fret);
    f->entry_regs = RB_ALL;
    f->entry_flags = entry_flags_of(p, *f, fret);
    for (auto &nk : f->nodes) {
        xl_node &n = nk.second;
        n.live_out &= live.at(nk.first);
        n.st_regs = n.ld_regs = n.poll_regs = RB_ALL;
        n.st_flags = n.ld_flags = n.poll_flags = F_ALL;
        n.to_map_body = false;
    }
}

static bool same_flags(const xl_function &a, const xl_function &b)
{
    if (a.entry_flags != b.entry_flags)
        return false;
    for (auto ia = a.nodes.begin(), ib = b.nodes.begin(); ia != a.nodes.end(); ++ia, ++ib) {
        const xl_node &x = ia->second, &y = ib->second;
        if (x.live_out != y.live_out || x.st_flags != y.st_flags || x.ld_flags != y.ld_flags ||
            x.poll_flags != y.poll_flags)
            return false;
    }
    return true;
}

/* The code map may reach any entry through a computed address (a table of
 * offsets, an address computed at run time), so no caller set is complete
 * there.  A function whose RETs leave out flags that a caller through the map
 * may read (map_fret) gets a second body for the map whose RETs compute them
 * too; its direct calls go
 * to the second bodies of callees wherever it reads flags after them that
 * their plain bodies leave out.  Direct calls keep the plain bodies. */
static void map_bodies(xl_program *p)
{
    p->map_bodies.clear();
    std::map<u32, xl_function> cand;
    std::set<u32> differs;
    for (auto &fk : p->functions) {
        const xl_summary &s = p->summaries[fk.first];
        if (s.fallback || (s.fret | p->map_fret) == s.fret)
            continue;
        xl_function v = fk.second;
        finish_body(p, &v, s.fret | p->map_fret);
        v.map_body = true;
        if (!same_flags(v, fk.second))
            differs.insert(fk.first);
        cand.emplace(fk.first, std::move(v));
    }
    /* a second body that calls another second body is one too */
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto &ck : cand) {
            if (differs.count(ck.first))
                continue;
            for (auto &nk : ck.second.nodes) {
                const xl_node &n = nk.second;
                u32 t;
                if (direct_target(p, n, &t) && differs.count(t) &&
                    (n.tail || (n.live_out & ~p->summaries[t].fret))) {
                    differs.insert(ck.first);
                    changed = true;
                    break;
                }
            }
        }
    }
    for (u32 a : differs) {
        xl_function &v = cand[a];
        for (auto &nk : v.nodes) {
            xl_node &n = nk.second;
            u32 t;
            n.to_map_body = direct_target(p, n, &t) && differs.count(t) &&
                             (n.tail || (n.live_out & ~p->summaries[t].fret));
        }
        p->map_bodies.emplace(a, std::move(v));
    }
}

/* What the bodies built so far need of the code map, from the flags that
 * their instructions and callees consume (not from the plain translation's
 * rule that every call reads all flags).  fin: the flags that a body the map
 * reaches may read at its entry.  fret: what may run after such a body
 * returns may read: code entered through the map, and the code after every
 * call-out and every direct call, since a callee may leave through the map (a
 * RET to another address, a computed JMP) into a body whose RET then returns
 * there.  A RET counts as reading fret itself.  The runtime reads no flag
 * that guest code leaves: where it runs guest code it restores them, or takes
 * none back. */
static void map_flags(const xl_program *p, int *fin, int *fret)
{
    *fin = *fret = 0;
    for (auto &fk : p->functions) {
        xl_function f = fk.second;
        flag_liveness(p, &f, p->map_fret);
        *fin |= entry_flags_of(p, f, p->map_fret);
        for (auto &nk : f.nodes) {
            site_kind k = site_of(p, nk.second);
            if (k == SITE_CALL || k == SITE_OBSERVER)
                *fret |= nk.second.live_out;
        }
    }
    *fret |= *fin;
}

/* Functions with a direct-call body: those with summaries that end only in
 * near RETs releasing one known number of bytes, traps and tail calls of
 * translated functions.  Those whose writes to their own frame the stack
 * analysis places, none on the return address (precise), and that make no
 * write through a pointer not formed from their own esp, themselves or
 * through what they call (such a pointer may be one into the frame of
 * whoever called them, where the return address lies), keep their return
 * address untouched while they run: their body needs no expected-return
 * check, and so do the bodies they tail-call.  The others (direct_compares)
 * compare the return address at every RET with the one they were handed, as
 * their entry would, and go through the map when it differs (emit.cpp). */
static void direct_bodies(xl_program *p)
{
    p->direct_bodies.clear();
    p->direct_compares.clear();
    for (auto &fk : p->functions) {
        const xl_summary &s = p->summaries[fk.first];
        if (s.fallback || s.ret_pop == -1 || is_native(p, fk.first))
            continue;
        bool ok = true;
        for (auto &nk : fk.second.nodes) {
            const xl_node &n = nk.second;
            if (!n.in->ok)
                continue;
            if (n.flow == FLOW_EXIT && site_of(p, n) != SITE_RET)
                ok = false;
            if (n.tail && (is_native(p, n.target) || !p->functions.count(n.target)))
                ok = false;
        }
        if (!ok)
            continue;
        p->direct_bodies.insert(fk.first);
        if (!s.precise || s.wild || !s.argw.empty())
            p->direct_compares.insert(fk.first);
    }
    /* a body without the check tail-calls only bodies without it: one that
     * reaches any other function hands it the expected address, so it
     * compares too, and in turn so do the bodies that tail-call it */
    bool changed = true;
    while (changed) {
        changed = false;
        for (u32 a : p->direct_bodies) {
            if (p->direct_compares.count(a))
                continue;
            for (auto &nk : p->functions.at(a).nodes) {
                u32 t = nk.second.target;
                if (nk.second.tail && (!p->direct_bodies.count(t) || p->direct_compares.count(t))) {
                    p->direct_compares.insert(a);
                    changed = true;
                    break;
                }
            }
        }
    }
}

/* Every function's summary with the flags that the code map passes now:
 * from the callees up, each group of functions that call each other is
 * iterated until it settles, which it must, since every round only widens a
 * summary in a finite order. */
static void summarise_all(xl_program *p, const std::vector<std::vector<u32>> &groups)
{
    p->summaries.clear();
    for (auto &fk : p->functions)
        p->summaries[fk.first] = xl_summary();
    for (const std::vector<u32> &g : groups) {
        bool changed = true;
        while (changed) {
            changed = false;
            for (u32 a : g) {
                xl_summary &old = p->summaries[a];
                xl_summary now = widen(old, summarise(p, &p->functions[a]));
                if (!same(now, old)) {
                    old = now;
                    changed = true;
                }
            }
        }
    }
}

/* An indirect CALL or JMP: where it goes, any function may run. */
static bool computed_transfer(const xl_program *p, const xl_node &n)
{
    if (!n.in->ok || n.flow == FLOW_CALL)
        return false;
    ZydisMnemonic m = n.in->zi.mnemonic;
    return (m == ZYDIS_MNEMONIC_CALL && site_of(p, n) == SITE_OBSERVER) || (m == ZYDIS_MNEMONIC_JMP && n.flow == FLOW_EXIT) ||
           xl_computed_branch(p, n);
}

/* The functions that may run on a stack at a number: those called or
 * entered from a point where esp came from a value not formed from it, and
 * then everything they call or enter, since their frames lie on it too; all
 * functions once one of them makes an indirect call or jump.  True when the
 * set grew: the summaries are then worked out again. */
static bool widen_exposed(xl_program *p)
{
    std::set<u32> add;
    bool all = false;
    for (auto &fk : p->functions) {
        stack_result st = analyse_stack(p, fk.second);
        add.insert(st.exposes.begin(), st.exposes.end());
        all = all || st.exposes_all;
    }
    std::vector<u32> work(add.begin(), add.end());
    while (!work.empty() && !all) {
        u32 a = work.back();
        work.pop_back();
        for (auto &nk : p->functions.at(a).nodes) {
            const xl_node &n = nk.second;
            all = all || computed_transfer(p, n);
            if ((n.flow == FLOW_CALL || n.tail) && p->functions.count(n.target) && !is_native(p, n.target) &&
                add.insert(n.target).second)
                work.push_back(n.target);
        }
    }
    if (all)
        for (auto &fk : p->functions)
            add.insert(fk.first);
    size_t before = p->exposed.size();
    p->exposed.insert(add.begin(), add.end());
    return p->exposed.size() != before;
}

/* A function translated without summaries falls back because esp's height
 * or ebp is not known after a call of code whose stack use is not followed
 * (an indirect call, a function translated without summaries, an imprecise
 * one), and the frame pointer then reaches a callee.  Such a function gets a
 * checked body: it compares esp and ebp after each of those calls with what
 * a callee that returns to its CALL, releasing the bytes its summary names
 * (none for an indirect call), leaves; while they agree, the stack analysis
 * knows both, and when it then finds the function's stack use followed, the
 * checked body keeps registers in host variables across its other calls
 * with the summaries of its callees.  When a check fails, the checked body
 * goes on in the exact body (the translation without summaries) right after
 * that call, with everything in cpu.  The function's own summary is the
 * exact one, so its callers assume nothing of the checked body. */
static void checked_bodies(xl_program *p)
{
    p->checked_bodies.clear();
    if (!p->call_checks)
        return;
    for (auto &fk : p->functions) {
        const xl_summary &s = p->summaries[fk.first];
        if (!s.fallback || is_native(p, fk.first))
            continue;
        stack_result st = analyse_stack(p, fk.second, true);
        if (st.fallback || st.checks.empty())
            continue;
        xl_function v = fk.second;
        finish_body(p, &v, s.fret);
        v.needs_expect = true;
        for (auto &c : st.checks) {
            v.nodes.at(c.first).check_pop = c.second;
            fk.second.nodes.at(c.first).check_pop = c.second;
        }
        fk.second.exact_body = true;
        p->checked_bodies.emplace(fk.first, std::move(v));
    }
}

void compute_summaries(xl_program *p)
{
    /* the flag liveness of the plain translation, kept for the functions
     * that fall back to it */
    std::map<u32, std::map<u32, int>> plain_live;
    for (auto &fk : p->functions)
        for (auto &nk : fk.second.nodes)
            plain_live[fk.first][nk.first] = nk.second.live_out;
    std::vector<std::vector<u32>> groups = call_groups(p);
    /* the flags passed through the code map, from none up to what the
     * bodies built with them read; every round only widens them, so at most
     * twelve rounds follow the first; the functions on a stack at a number
     * only grow as well */
    p->map_fin = p->map_fret = 0;
    p->exposed.clear();
    for (;;) {
        summarise_all(p, groups);
        if (widen_exposed(p))
            continue;
        caller_flags(p, groups, plain_live);
        for (auto &fk : p->functions) {
            const xl_summary &s = p->summaries[fk.first];
            if (s.fallback)
                plain_body(p, &fk.second, s.fret, plain_live[fk.first]);
            else
                finish_body(p, &fk.second, s.fret);
        }
        map_bodies(p);
        int fin = 0, fret = 0;
        map_flags(p, &fin, &fret);
        if ((fin & ~p->map_fin) == 0 && (fret & ~p->map_fret) == 0)
            break;
        p->map_fin |= fin;
        p->map_fret |= fret;
    }
    direct_bodies(p);
    checked_bodies(p);
}
