// dcl_make: packs a file with the reference DCL implode.
//   dcl_make binary|ascii 1024|2048|4096 SOURCE OUT
#include "storm_ref.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: dcl_make binary|ascii 1024|2048|4096 SOURCE OUT\n");
        return 2;
    }
    FILE *f = fopen(argv[3], "rb");
    if (!f)
        return 1;
    std::vector<uint8_t> data;
    int c;
    // The file is read one byte at a time into memory, so an empty source gives an empty input to
    // implode.
    while ((c = fgetc(f)) != EOF)
        data.push_back((uint8_t)c);
    fclose(f);
    // Any first argument other than "ascii" selects binary mode, and the dictionary size goes to
    // storm_implode exactly as atoi parses it.
    std::vector<uint8_t> packed = storm_implode(data, strcmp(argv[1], "ascii") == 0, (unsigned)atoi(argv[2]));
    f = fopen(argv[4], "wb");
    // Exit status 1 covers both an output that cannot be opened and a short write.
    if (!f || fwrite(packed.data(), 1, packed.size(), f) != packed.size())
        return 1;
    fclose(f);
    return 0;
}
