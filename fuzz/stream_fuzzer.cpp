// The stream reader on arbitrary bytes. Property: it survives any input: it
// ends, reads nothing outside the bytes it is given (the sanitizers watch),
// and everything it reports lies inside them, in order. The first byte
// chooses the options and how the bytes are cut for the chunk-by-chunk
// tally; the rest is the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include <inkband/host/stream_reader.h>

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "stream fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace inkband::host;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  // A block of exactly the stream's bytes, so a read past them is caught.
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
  for (size_t i = 0; i < n; ++i) copy[i] = data[i + 1];
  const std::span<const uint8_t> bytes(copy.get(), n);

  const DecodedStream decoded = DecodeStream(bytes, {.rasterStartBeginsPage = (control & 1) == 0});
  size_t end = 0;
  for (const StreamCommand &c : decoded.commands) {
    if (c.offset < end || c.length == 0 || c.length > n - c.offset) Fail("a command outside the bytes or out of order");
    end = c.offset + c.length;
  }
  if (decoded.fault && (decoded.fault->offset > n || decoded.fault->commandOffset > decoded.fault->offset))
    Fail("a fault outside the bytes");
  if (!decoded.fault && end != n) Fail("bytes left over without a fault");
  for (const DecodedPage &page : decoded.pages)
    if (page.bandsSent < 0 || page.bandsSkipped < 0 || page.bandsEnd < 0) Fail("negative band counts");

  // The tally follows command lengths whatever the bytes and the cuts.
  StreamTally tally;
  const size_t cut = 1 + (control >> 1) % 17;
  for (size_t at = 0; at < n; at += cut) tally.Feed(bytes.subspan(at, cut < n - at ? cut : n - at));
  if (tally.bytes() != static_cast<int64_t>(n)) Fail("the tally lost bytes");
  return 0;
}
