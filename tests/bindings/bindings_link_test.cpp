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
