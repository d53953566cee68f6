// A readable picture of everything a refused call must leave unchanged.
#ifndef INKBAND_TESTS_UNIT_CONTEXT_SNAPSHOT_H
#define INKBAND_TESTS_UNIT_CONTEXT_SNAPSHOT_H

#include <sstream>
#include <string>

#include "context/context.h"

namespace inkband::test {

// A state field by its number.
template <typename Enum>
int Number(Enum value) {
  return static_cast<int>(value);
}

inline void Describe(std::ostringstream &out, const char *name, const LineRecord &r) {
  out << name << "{" << r.firstByte << "," << r.lastByte << "," << r.lineInBand << "," << r.lineNumber
      << "," << r.bandIndex << "," << Number(r.blank) << "} ";
}

// Prints the bytes from data up to the cursor, so a change behind the cursor doesn't show. Without
// data the cursor isn't read.
inline void Describe(std::ostringstream &out, const char *name, const BufferNode &n) {
  out << name << "[";
  if (n.data != nullptr) {
    out << "fill " << n.fill << ":";
    // The cast prints the byte as a number; a uint8_t would go out as a character.
    for (const uint8_t *p = n.data; p < n.cursor; ++p) out << ' ' << static_cast<int>(*p);
  } else {
    out << "none";
  }
  out << "] ";
}

// Tests compare this text from before and after a call, so every value is printed in a fixed
// order. callState, chunkHolder and its list are dereferenced and must not be null.
inline std::string Snapshot(const OutputContext &ctx) {
  std::ostringstream out;
  out << "state " << Number(ctx.callState->state) << "/" << Number(ctx.callState->selector) << " ring "
      << ctx.bandRingSize << " lpb " << ctx.linesPerBand << " step " << Number(ctx.lastStep) << " header "
      << Number(ctx.headerState) << " colour " << Number(ctx.lastColorSet) << " cont " << ctx.continuous
      << " ff " << ctx.formFeedLines << " pending " << ctx.pendingSkip << " mode " << Number(ctx.colorMode)
      << " planes " << ctx.outPlaneCount
      << "/" << ctx.inPlaneCount << "\n";
  const OutputChunkList &list = *ctx.chunkHolder->list;
  out << "chunks " << list.count << ":";
  // Chunks are compared by address and length, not by the bytes they point to.
  for (int i = 0; i < list.count; ++i)
    out << " " << static_cast<const void *>(ctx.chunkHolder->array[i].data) << "+"
        << ctx.chunkHolder->array[i].length;
  out << "\n";
  // The first node lies in the context itself; following next also shows nodes that a refused call
  // left linked.
  for (const BufferNode *n = &ctx.commandBuffer; n != nullptr; n = n->next) Describe(out, "cmd", *n);
  out << "\n";
  // Goes over all kMaxPlanes slots, not just outPlaneCount, so a change in a plane outside the
  // current mode shows too.
  for (int p = 0; p < kMaxPlanes; ++p) {
    const PlaneState &plane = ctx.planes[p];
    out << "plane " << p << ": shift " << plane.pixelShift << "/" << plane.outShift << " pack "
        << plane.packFlag << " ";
    Describe(out, "band", plane.bandLine);
    Describe(out, "new", plane.newLine);
    Describe(out, "node", plane.bandBuffer);
    Describe(out, "next", ctx.nextBand[p]);
    const PlaneLineView &v = ctx.lineView[p];
    out << "view " << static_cast<const void *>(v.data) << " " << v.pixelCount << " " << v.leadingBlank << " "
        << v.trailingBlank << " work " << static_cast<const void *>(ctx.lineWork[p]) << "\n";
  }
  return out.str();
}

}  // namespace inkband::test

#endif
