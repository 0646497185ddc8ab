/* storm_ref.h: the reference DCL implode and explode of the system's libstorm,
 * for fixtures, the reference tests and the benchmark.  mode: 0 binary, 1 ASCII;
 * dict_size: 1024, 2048 or 4096. */
#ifndef QUENDAR_STORM_REF_H
#define QUENDAR_STORM_REF_H

#include <stdint.h>
#include <vector>

std::vector<uint8_t> storm_implode(const std::vector<uint8_t> &data, unsigned mode, unsigned dict_size);
/* false when the reference refuses the stream */
bool storm_explode(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out);

#endif
