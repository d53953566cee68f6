// Node allocation, the command chain and the chunk list. Command nodes past
// the first live from the call that needed them to the next completion;
// ReserveCommandNodes makes every node a call needs before it writes one.
#include "context/buffers.h"

#include <cstring>

#include "heap/heap.h"

namespace inkband {

// Grows, fills and empties chains of buffer nodes whose first record sits inside the context and
// whose later records are heap blocks. A node counts as empty while its cursor equals its data
// pointer, so once SendCommand has written bytes into one, the next command takes another. The
// written bytes are then listed as a chunk that borrows the node's memory. Resetting the chain
// must therefore wait until those chunks have been used.
BufferNode *NewNode(BufferNode &previous, int32_t size) {
  auto *node = static_cast<BufferNode *>(AllocZeroed(sizeof(BufferNode)));
  if (node == nullptr) return nullptr;
  auto *data = static_cast<uint8_t *>(AllocZeroed(size));
  if (data == nullptr) {
    // No record without a data block stays linked.
    Release(node);
    return nullptr;
  }
  node->data = data;
  node->cursor = data;
  node->capacity = size;
  node->next = nullptr;
  node->fill = 0;
  // Overwrites the link, so `previous` must be the last node; any nodes behind it would be lost.
  previous.next = node;
  return node;
}

BufferNode *TakeEmptyNode(BufferNode &first) {
  BufferNode *node = &first;
  for (;;) {
    if (node->cursor == node->data) return node;
    if (node->next == nullptr) return NewNode(*node, kCommandNodeSize);
    node = node->next;
  }
}

BufferNode *WalkRing(BufferNode &first, int32_t index, int16_t ringSize) {
  // At most ringSize - 1 links are followed, so the last node need not point back to the first:
  // index 7 in a ring of 3 takes one step.
  int32_t steps = index % ringSize;
  BufferNode *node = &first;
  for (; steps > 0; --steps) node = node->next;
  return node;
}

void AppendChunk(OutputContext &ctx, const BufferNode &node) {
  OutputChunkList &list = *ctx.chunkHolder->list;
  OutputChunk &chunk = ctx.chunkHolder->array[list.count];
  chunk.data = node.data;
  chunk.length = static_cast<uint32_t>(NodeBytes(node)) & 0xFFFFu;
  ++list.count;
}

void SendCommand(OutputContext &ctx, const uint8_t *bytes, int32_t length) {
  BufferNode *node = TakeEmptyNode(ctx.commandBuffer);
  std::memcpy(node->cursor, bytes, static_cast<size_t>(length));
  node->cursor += length;
  AppendChunk(ctx, *node);
}

// The first record is part of its owner, so only its data block is released; later nodes lose both
// block and record.
void ReleaseChain(BufferNode &first) {
  Release(first.data);
  first.data = nullptr;
  BufferNode *node = first.next;
  while (node != nullptr) {
    BufferNode *following = node->next;
    Release(node->data);
    node->data = nullptr;
    Release(node);
    node = following;
  }
  first.next = nullptr;
}

bool ReserveCommandNodes(OutputContext &ctx, int count) {
  BufferNode *last = &ctx.commandBuffer;
  int empty = 0;
  for (BufferNode *node = last; node != nullptr; node = node->next) {
    if (node->cursor == node->data) ++empty;
    last = node;
  }
  // Marks where this call's additions begin, for the rollback. With two nodes, one of them empty,
  // and a count of 3, two more are linked behind it.
  BufferNode *const oldLast = last;
  for (; empty < count; ++empty) {
    BufferNode *node = NewNode(*last, kCommandNodeSize);
    if (node == nullptr) {
      // Take back what this call added.
      BufferNode *added = oldLast->next;
      while (added != nullptr) {
        BufferNode *following = added->next;
        Release(added->data);
        Release(added);
        added = following;
      }
      oldLast->next = nullptr;
      return false;
    }
    last = node;
  }
  return true;
}

void ResetCommandChain(OutputContext &ctx) {
  BufferNode *node = ctx.commandBuffer.next;
  while (node != nullptr) {
    BufferNode *following = node->next;
    Release(node->data);
    node->data = nullptr;
    Release(node);
    node = following;
  }
  ctx.commandBuffer.next = nullptr;
  ctx.commandBuffer.cursor = ctx.commandBuffer.data;
  ctx.commandBuffer.fill = 0;
}

void ResetBlock(BufferNode &node) {
  // The head's first three bytes stay in place, so the node can be refilled without copying the
  // head again.
  SetBlockLength(node, 0);
  node.cursor = node.data + kBlockHeadSize;
}

}  // namespace inkband
