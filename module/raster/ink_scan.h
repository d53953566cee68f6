// Searches for non-zero bytes, sixteen at a time where SSE2 (the x86-64
// baseline) is there. The scans wait on memory, not on the instructions, so
// wider vectors would gain nothing and they need no run-time choice.
#ifndef INKBAND_RASTER_INK_SCAN_H
#define INKBAND_RASTER_INK_SCAN_H

#include <cstdint>

namespace inkband {

// The first non-zero byte among data[from] .. data[to - 1], or `to` when they
// are all zero. Reads none of the bytes outside them.
int32_t FirstNonZeroByte(const uint8_t *data, int32_t from, int32_t to);

// The last non-zero byte among data[from] .. data[to - 1], or from - 1 when
// they are all zero. Reads none of the bytes outside them.
int32_t LastNonZeroByte(const uint8_t *data, int32_t from, int32_t to);

// Asks the processor to start reading data[from] .. data[to - 1] into its
// caches: a host's lines usually come from memory, and reading all of a
// request's lines at once overlaps their transfer with the work on the
// first. Into the second-level cache, not the first: a line's worth of
// fetches into the first stalls the loads behind them (measured: noise and
// six-plane pages code a tenth faster so). Never faults, whatever the
// addresses.
inline void PrefetchBytes(const uint8_t *data, int32_t from, int32_t to) {
#if defined(__GNUC__)
  for (int32_t i = from; i < to; i += 64) __builtin_prefetch(data + i, 0, 2);
  if (from < to) __builtin_prefetch(data + to - 1, 0, 2);
#else
  (void)data, (void)from, (void)to;
#endif
}

}  // namespace inkband

#endif
