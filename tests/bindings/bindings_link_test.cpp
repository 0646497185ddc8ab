/* The synthetic stand-ins of the game's programs translated with the real
 * profiles and linked with the real runtime: every bound address resolves to
 * the runtime's own native of that name. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "stand_in_tables.h"

#define BIND_NATIVE(n) void n(void);
#include "natives_list.h"
#undef BIND_NATIVE

extern const guest_program game_program;
extern const guest_program movie_program;

static const struct {
    const char *name;
    host_fn fn;
} natives[] = {
#define BIND_NATIVE(n) {#n, n},
#include "natives_list.h"
#undef BIND_NATIVE
};

static host_fn native_named(const char *name)
{
    for (auto &n : natives)
        if (strcmp(n.name, name) == 0)
            return n.fn;
    return 0;
}

TEST(BindingsLink, EveryBoundAddressResolvesToTheRuntimesNative)
{
    const struct {
        const guest_program *prog;
        const bind_entry *table;
        size_t n;
    } progs[] = {
        {&game_program, game_bindings, sizeof game_bindings / sizeof *game_bindings},
        {&movie_program, movie_bindings, sizeof movie_bindings / sizeof *movie_bindings},
    };
    for (auto &p : progs) {
        test_use_program(p.prog->map, *p.prog->map_count, p.prog->hooks);
        for (size_t i = 0; i < p.n; i++) {
            host_fn fn = native_named(p.table[i].name);
            ASSERT_NE(fn, nullptr) << p.table[i].name;
            EXPECT_EQ(rt_find_code(p.table[i].addr), fn) << std::hex << p.table[i].addr << " " << p.table[i].name;
        }
    }
}

/* A built hook runs the game's own routine through the map and then does its
 * part (N_geom_offset: the projection centre with the wide-view extra, 0
 * here); the network driver's close, bound at its address, answers 1 in eax
 * and removes its own return address. */
TEST(BindingsLink, HooksRunTheOriginalAndNetCloseAnswers)
{
    test_guest_memory();
    test_use_program(game_program.map, *game_program.map_count, game_program.hooks);
    const u32 stack = 0x00300000, geom_offset = 0x44e4d4, net_close_at = 0x46f2c5;
    int index = 0;
    while (strcmp(game_hook_order[index], "N_geom_offset") != 0)
        index++;
    guest_write32(IO_MARKS + 4u * (u32)index, 0);
    cpu.esp = stack - 4;
    guest_write32(cpu.esp, 0x00123450);
    cpu.eax = 0xABCD0000u | 100;
    guest_write16(0x4AD614, 0);
    pending_ret = 0;
    rt_find_code(geom_offset)();
    EXPECT_EQ(cpu.esp, stack);
    EXPECT_EQ(guest_read32(IO_MARKS + 4u * (u32)index), 1u);
    EXPECT_EQ(guest_read16(0x4AD614), 100u);

    cpu.esp = stack - 4;
    cpu.eax = 0x55;
    rt_find_code(net_close_at)();
    EXPECT_EQ(cpu.eax, 1u);
    EXPECT_EQ(cpu.esp, stack);
}
