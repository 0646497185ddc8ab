/* Round-trip guest, C half: initialised data and read-only data holding
 * absolute pointers to code, data and bss, and a large bss array. */
extern int asm_table[];
extern int asm_counter;

int c_counter = 7;
int c_bss_array[3000];
static int c_total;
static const char greeting[] = "round trip";
const char *c_table[] = {greeting, greeting + 6, (const char *)&c_counter, (const char *)(c_bss_array + 2)};
int c_main(void);
int (*const c_entry)(void) = c_main;
int *const c_data_refs[] = {&asm_counter, &c_bss_array[2999], asm_table};

int c_main(void)
{
    c_total += asm_counter;
    c_bss_array[3] = c_counter + asm_table[1];
    return c_total + (int)c_table[1][0];
}
