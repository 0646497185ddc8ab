// setup_bench: the installer's inflate against zlib's and its explode against
// libstorm's, on the same data in one run.  Prints the time ratios
// (ours / reference; below 1 is faster).
#include "sample_data.h"
#include "setup.h"
#include "storm_ref.h"

#include <zlib.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double now(void)
{
    // The steady clock does not follow wall-clock adjustments, so a measured interval cannot jump
    // or go negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* The best of several runs of fn, in seconds. */
template <typename F> static double best_of(int runs, F fn)
{
    // This starts above any real time, so the first run always sets best.
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        double t0 = now();
        fn();
        double t = now() - t0;
        if (t < best)
            best = t;
    }
    return best;
}

static std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &data, int level)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    // A windowBits of -15 makes a raw deflate stream with no zlib header or trailer. This is the
    // form both inflaters are given here. deflateBound sizes the output so that one Z_FINISH call
    // completes.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

static bool zlib_inflate(const std::vector<uint8_t> &in, std::vector<uint8_t> &out)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    // The caller must size out to the expected length. Success means zlib reached the stream's end
    // within that room.
    inflateInit2(&z, -15);
    z.next_in = (Bytef *)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

int main(void)
{
    int status = 0;
    // The same 48 MiB (48 << 20) of mixed data is produced on every run from seed 2026.
    std::vector<uint8_t> data = sample_data(4, 48u << 20, 2026);
    for (int level : {6, 9}) {
        std::vector<uint8_t> packed = deflate_raw(data, level);
        // Both decoders write into this one buffer, so the comparison below sees the output of
        // ours, which runs last.
        std::vector<uint8_t> out(data.size());
        bool ok = true;
        double ref = best_of(3, [&] { ok &= zlib_inflate(packed, out); });
        double ours = best_of(3, [&] { ok &= inflate_buf(packed.data(), packed.size(), out.data(), out.size()) == 1; });
        ok &= out == data;
        printf("inflate vs zlib (level %d, %zu MiB): ours %.3f s, zlib %.3f s, ratio %.2f%s\n", level,
               data.size() >> 20, ours, ref, ours / ref, ok ? "" : " (MISMATCH)");
        // Any mismatch makes the exit status non-zero.
        status |= !ok;
    }

    std::vector<uint8_t> small = sample_data(4, 8u << 20, 7);
    for (unsigned mode : {0u, 1u}) {
        // Mode 0 is binary and 1 is ASCII, as the report prints, always with the 4096 dictionary.
        std::vector<uint8_t> stream = storm_implode(small, mode, 4096);
        std::vector<uint8_t> ref_out;
        bool ok = true;
        double ref = best_of(3, [&] { ok &= storm_explode(stream, ref_out); });
        u64 n = 0;
        u8 *mine = nullptr;
        // Each run frees the previous run's buffer, with the free inside the timed region, so only
        // the last output survives to be checked.
        double ours = best_of(3, [&] {
            free(mine);
            mine = explode(stream.data(), stream.size(), &n);
        });
        // The reference output is also checked against the source, so a mismatch on either side is
        // reported.
        ok &= mine && n == small.size() && !memcmp(mine, small.data(), n) && ref_out == small;
        free(mine);
        printf("explode vs libstorm (%s, 4096, %zu MiB): ours %.3f s, libstorm %.3f s, ratio %.2f%s\n",
               mode ? "ASCII" : "binary", small.size() >> 20, ours, ref, ours / ref, ok ? "" : " (MISMATCH)");
        status |= !ok;
    }
    return status;
}
