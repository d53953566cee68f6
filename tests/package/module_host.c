/* A host of the installed module, in C: one page of one line in black,
 * every result checked, the stream's first command and its length seen, and
 * a call out of order refused. Built outside the source tree against an
 * installed inkband (pkg-config or find_package). Exit status 0 when all is
 * as expected. */
#include <inkband/output_api.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void Expect(const char *what, int result, int expected) {
  if (result != expected) {
    fprintf(stderr, "module_host: %s answered %d, expected %d\n", what, result, expected);
    ++failures;
  }
}

/* Appends a call's chunks to the stream. */
static size_t Collect(const OutputChunkList *list, uint8_t *stream, size_t used, size_t size) {
  for (int i = 0; list != NULL && i < list->count; ++i) {
    const OutputChunk *chunk = &list->chunks[i];
    if (chunk->length > size - used) {
      fprintf(stderr, "module_host: the stream is longer than %zu bytes\n", size);
      ++failures;
      return used;
    }
    memcpy(stream + used, chunk->data, chunk->length);
    used += chunk->length;
  }
  return used;
}

int main(void) {
  /* Black only, four tone levels (modes listed by `inkband modes --colour K`). */
  JobParams params;
  memset(&params, 0, sizeof params);
  params.modeCode = 0;
  params.modeKeyA = 1;
  params.modeKeyB = 5;
  params.modeKeyC = 4;
  params.pixelWidth = 64;

  uint8_t pixels[32]; /* 64 pixels of 4 bits, all at level 3 */
  memset(pixels, 0x33, sizeof pixels);
  ProduceRequest request;
  memset(&request, 0, sizeof request);
  request.lineNumber = 0;
  request.plane[0].data = pixels;
  request.plane[0].pixelCount = 64;

  uint8_t stream[4096];
  size_t length = 0;
  OutputHandle context = NULL;
  OutputChunkList *out = NULL;

  Expect("OutputOpen", OutputOpen(&context), ResultOpened);
  Expect("OutputInitTwo", OutputInitTwo(&context, &params, OutputInterfaceVersion), ResultOk);
  Expect("OutputInitPart", OutputInitPart(&context, &params), ResultOk);
  Expect("OutputProduceThree", OutputProduceThree(&context, &request, &out), ResultOk);
  length = Collect(out, stream, length, sizeof stream);
  Expect("OutputCompleteThree", OutputCompleteThree(&context), ResultOk);
  Expect("OutputFlushThree", OutputFlushThree(&context, &out), ResultOk);
  length = Collect(out, stream, length, sizeof stream);
  Expect("OutputCompleteThree", OutputCompleteThree(&context), ResultOk);
  Expect("OutputCompleteThree with nothing to complete", OutputCompleteThree(&context), ResultOutOfSequence);
  Expect("OutputInit", OutputInit(), ResultInvalid);
  OutputClose(&context);
  if (context != NULL) {
    fprintf(stderr, "module_host: OutputClose left the slot set\n");
    ++failures;
  }

  /* The page set-up ESC ( b comes first; a raster block ESC ( F follows. */
  static const uint8_t kPageSetup[] = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01};
  static const uint8_t kRasterBlock[] = {0x1B, 0x28, 0x46};
  int block = 0;
  for (size_t i = sizeof kPageSetup; i + sizeof kRasterBlock <= length && !block; ++i) {
    block = memcmp(stream + i, kRasterBlock, sizeof kRasterBlock) == 0;
  }
  if (length < sizeof kPageSetup || memcmp(stream, kPageSetup, sizeof kPageSetup) != 0 || !block) {
    fprintf(stderr, "module_host: the stream (%zu bytes) is not a page set-up followed by a raster block\n", length);
    ++failures;
  }
  if (failures) return 1;
  printf("module_host: one page printed through the installed module, %zu bytes\n", length);
  return 0;
}
