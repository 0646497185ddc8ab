/* storm_ref.cpp: calls libstorm's DCL implode and explode through their
 * buffer callbacks. */
#include "storm_ref.h"

#include <string.h>

extern "C" {
// libstorm's compressor and decompressor, both driven by the two callbacks below; implode reads
// its binary or ASCII mode and dictionary size through the type and dsize pointers.
unsigned int implode(unsigned int (*read_buf)(char *buf, unsigned int *size, void *param),
                     void (*write_buf)(char *buf, unsigned int *size, void *param), char *work_buf,
                     void *param, unsigned int *type, unsigned int *dsize);
unsigned int explode(unsigned int (*read_buf)(char *buf, unsigned int *size, void *param),
                     void (*write_buf)(char *buf, unsigned int *size, void *param), char *work_buf,
                     void *param);
}

namespace {

// State shared by both callbacks: read_buf consumes in starting at pos, and write_buf appends to
// out.
struct io {
    const std::vector<uint8_t> *in;
    size_t pos;
    std::vector<uint8_t> *out;
};

unsigned int read_buf(char *buf, unsigned int *size, void *param)
{
    io *s = (io *)param;
    // pos never passes the input size, since n is capped at what is left. With 10 input bytes, pos
    // 8 and *size 4096, n is 2; the next call returns 0, which ends the input.
    size_t left = s->in->size() - s->pos;
    unsigned int n = left < *size ? (unsigned int)left : *size;
    if (n)
        memcpy(buf, s->in->data() + s->pos, n);
    s->pos += n;
    return n;
}

void write_buf(char *buf, unsigned int *size, void *param)
{
    io *s = (io *)param;
    s->out->insert(s->out->end(), (uint8_t *)buf, (uint8_t *)buf + *size);
}

} // namespace

std::vector<uint8_t> storm_implode(const std::vector<uint8_t> &data, unsigned mode, unsigned dict_size)
{
    std::vector<uint8_t> out;
    // Scratch space handed to the library for the duration of the call.
    std::vector<char> work(65536);
    io s = {&data, 0, &out};
    unsigned int type = mode, dsize = dict_size;
    // The return value is not checked; the result is whatever write_buf collected.
    implode(read_buf, write_buf, work.data(), &s, &type, &dsize);
    return out;
}

bool storm_explode(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out)
{
    out.clear();
    std::vector<char> work(65536);
    io s = {&stream, 0, &out};
    // Any nonzero result counts as a refusal, and out may then still hold partial output.
    return explode(read_buf, write_buf, work.data(), &s) == 0;
}
