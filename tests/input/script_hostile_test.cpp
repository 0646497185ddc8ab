/* Scripted input that no careful user writes: scripts longer than their
 * buffers, key numbers that are no make codes. */
#include "input_fixture.h"

#include "services/services.h"

#include <string>

/* A click or motion script longer than its buffer keeps only the entries
 * that fit whole.  Cut blindly, "20,20,5000" would become "20,20,50" and
 * click at once, "200:8:-12" would become "200:8:-1" and move the wrong
 * amount.  An entry that ends exactly at the buffer's end is kept. */
TEST_F(Input, ScriptLongerThanItsBufferKeepsOnlyWholeEntries)
{
    struct {
        const char *var, *head, *tail, *second; /* first entry: head, blanks, tail */
        size_t first_len;
        const char *log;
    } cases[] = {
        {"XQ_CLICK", "10,10,", "100", "20,20,5000", 246, "test: click 10,10\n"},
        {"XQ_CLICK", "10,10,", "100", "20,20,5000", 255, "test: click 10,10\n"},
        {"XQ_MOUSE", "100:8:", "0", "200:8:-12", 502, "test: mouse 8,0\n"},
        {"XQ_MOUSE", "100:8:", "0", "200:8:-12", 511, "test: mouse 8,0\n"},
    };
    for (auto &c : cases) {
        std::string first = c.head;
        first += std::string(c.first_len - first.size() - strlen(c.tail), ' ') + c.tail;
        std::string script = first + ";" + c.second;
        set_env(c.var, script.c_str());
        input_reset_state();
        mouse_reset_state();
        test_log_begin();
        for (u64 ms = 0; ms <= 6000; ms += 50)
            pump_at(ms);
        std::string size = std::string(c.var) == "XQ_CLICK" ? "255" : "511";
        EXPECT_EQ(test_log_text(), "test: " + std::string(c.var) + " is longer than " + size +
                                       " characters: only the whole entries within them are used\n" + c.log)
            << c.var << " " << c.first_len;
        set_env(c.var, 0);
    }
}

/* XQ_KEYS entries whose scancode is no set 1 make code (01h..7Fh) are not
 * used, each with a line: 1C0h would be cut to C0h, 9Ch is the release of
 * Return and would be "released" twice, 00h is no key.  The good entries
 * around them play as usual. */
TEST_F(Input, ScriptedKeysThatAreNoMakeCodesAreNotUsed)
{
    set_env("XQ_KEYS", "10:1c0:5;10:9c:5;10:0:5;10:1e:5;10:7f:5;10:ffffffff:5");
    input_reset_state();
    pump_at(10);
    EXPECT_EQ(ring_text(), "1e 7f");
    EXPECT_EQ(keys_text(), "1e61 7f00");
    pump_at(15);
    EXPECT_EQ(ring_text(), "1e 7f 9e ff");
    EXPECT_EQ(test_log_text(), "test: key 1c0 at 10 is not a make code (01 to 7f), not used\n"
                               "test: key 9c at 10 is not a make code (01 to 7f), not used\n"
                               "test: key 0 at 10 is not a make code (01 to 7f), not used\n"
                               "test: key ffffffff at 10 is not a make code (01 to 7f), not used\n"
                               "test: key 1e\n"
                               "test: key 7f\n");
}

/* A scripted click outside the picture lands at its edge, as the host
 * pointer does: the guest then reads a place inside the range it gave the
 * driver (here the default 0..639 x 0..479), never a negative one. */
TEST_F(Input, ScriptedClickOutsideThePictureLandsAtItsEdge)
{
    struct {
        u32 width, height;
        const char *script;
        u32 gx, gy; /* what int 33h function 3 reports */
        const char *log;
    } cases[] = {
        {320, 200, "-50,-20,10", 0, 0, "test: click 0,0\n"},
        {320, 200, "400,300,10", 638, 477, "test: click 319,199\n"},
        {320, 200, "-2147483648,100,10", 0, 240, "test: click 0,100\n"},
        {0, 0, "-5,900,10", 0, 479, "test: click 0,900\n"}, /* no mode yet: only the low edge */
    };
    for (auto &c : cases) {
        video_width = c.width;
        video_height = c.height;
        set_env("XQ_CLICK", c.script);
        input_reset_state();
        mouse_reset_state();
        test_log_begin();
        pump_at(10);
        EXPECT_EQ(test_log_text(), c.log) << c.script;
        cpu.eax = 3;
        mouse_int33();
        EXPECT_EQ(cpu.ebx & 0xFFFF, 1u) << c.script;
        EXPECT_EQ(cpu.ecx & 0xFFFF, c.gx) << c.script;
        EXPECT_EQ(cpu.edx & 0xFFFF, c.gy) << c.script;
    }
}
