/*
 * inkband output module: the host-facing interface.
 *
 * The module turns halftoned raster lines into an inkjet printer's command
 * stream. A host opens one context per print job and drives it through the
 * exports below, in this order:
 *
 *   OutputOpen
 *   OutputInitTwo                          (accept the job)
 *   for every page:
 *     OutputInitPart                       (set the page up)
 *     { OutputProduceThree, OutputCompleteThree }   (once per raster line)
 *     OutputFlushThree, OutputCompleteThree         (end the page)
 *   OutputClose
 *
 * A continuous job (JobParams.continuousFlag == 1) ends each section with
 * OutputFormFeedThree + OutputCompleteThree instead of a flush, and the whole
 * job with one OutputFlushThree + OutputCompleteThree.
 *
 * Calls that produce output hand back an OutputChunkList: (pointer, length)
 * pieces inside the module's own buffers. Write chunks 0..count-1 in order
 * before the next call on the same context; they stay valid until then.
 *
 * Every export except OutputClose answers a signed 16-bit result; negative
 * means failure. A call that fails leaves the call state as it was (with one
 * exception at OutputInitTwo, noted there), so the host may remove the cause
 * and call again. Contexts share nothing writable: different contexts may be
 * used from different threads; calls on one context must not overlap.
 *
 * All records are little-endian with 64-bit pointers (x86-64 and Windows x64).
 */
#ifndef INKBAND_OUTPUT_API_H
#define INKBAND_OUTPUT_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(INKBAND_BUILDING)
#    define INKBAND_API __declspec(dllexport)
#  else
#    define INKBAND_API
#  endif
#elif defined(INKBAND_BUILDING)
#  define INKBAND_API __attribute__((visibility("default")))
#else
#  define INKBAND_API
#endif

#ifdef __cplusplus
#  define INKBAND_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#  define INKBAND_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Result codes. Compare results as 16-bit values. */
typedef int16_t OutputResult;
enum {
  ResultOk = 0,                /* a working export succeeded */
  ResultOpened = 512,          /* OutputOpen succeeded */
  ResultOpenFailed = -32256,   /* OutputOpen got no slot or ran out of memory */
  ResultInvalid = -128,        /* no context, bad argument, unsupported job */
  ResultNoMemory = -108,       /* an allocation failed; nothing changed */
  ResultOutOfSequence = -256,  /* the call is not allowed in this call state */
  ResultFailed = -1            /* refused by the call table (see below) */
};

/* The interface version OutputInitTwo accepts. */
enum { OutputInterfaceVersion = 554 };

/* The host's slot for a job context. OutputOpen fills it, OutputClose
 * empties it; every other export only reads it. */
typedef struct OutputContext OutputContext;
typedef OutputContext *OutputHandle;

/* The job record. The module reads only the eight 16-bit words named here,
 * at these byte offsets; the other bytes are the host's. The six mode words
 * (modeCode, modeKeyA .. modeKeyE) together select a print mode; the module
 * refuses any combination it does not support, and does not report what a
 * mode takes. `inkband modes` lists every supported combination with its
 * colour mode, input planes and tone levels per plane (a plane of n levels
 * takes pixel values 0 .. n - 1). Every mode prints bands of 8 lines. */
typedef struct JobParams {
  uint8_t reserved0[2];
  int16_t modeCode;        /* 0x02 */
  uint8_t reserved4[12];
  int16_t modeKeyA;        /* 0x10 */
  uint8_t reserved18[8];
  int16_t continuousFlag;  /* 0x1A: 1 = continuous job */
  uint8_t reserved28[66];
  int16_t modeKeyB;        /* 0x5E */
  uint8_t reserved96[8];
  int16_t modeKeyC;        /* 0x68 */
  int16_t modeKeyD;        /* 0x6A */
  int16_t modeKeyE;        /* 0x6C */
  uint8_t reserved110[18];
  int16_t pixelWidth;      /* 0x80: pixels per raster line, 0..32767 */
} JobParams;

INKBAND_STATIC_ASSERT(offsetof(JobParams, modeCode) == 0x02, "JobParams.modeCode");
INKBAND_STATIC_ASSERT(offsetof(JobParams, modeKeyA) == 0x10, "JobParams.modeKeyA");
INKBAND_STATIC_ASSERT(offsetof(JobParams, continuousFlag) == 0x1A, "JobParams.continuousFlag");
INKBAND_STATIC_ASSERT(offsetof(JobParams, modeKeyB) == 0x5E, "JobParams.modeKeyB");
INKBAND_STATIC_ASSERT(offsetof(JobParams, modeKeyC) == 0x68, "JobParams.modeKeyC");
INKBAND_STATIC_ASSERT(offsetof(JobParams, modeKeyD) == 0x6A, "JobParams.modeKeyD");
INKBAND_STATIC_ASSERT(offsetof(JobParams, modeKeyE) == 0x6C, "JobParams.modeKeyE");
INKBAND_STATIC_ASSERT(offsetof(JobParams, pixelWidth) == 0x80, "JobParams.pixelWidth");
INKBAND_STATIC_ASSERT(sizeof(JobParams) == 130, "JobParams size");

/* One raster line of one input plane. Pixels are 4 bits each, packed two
 * to a byte, the first pixel in the high half.
 * Pixels leadingBlank .. pixelCount - trailingBlank - 1 (the span) may hold
 * ink; the others are never printed. data == NULL means a blank line. The
 * host keeps: 0 <= leadingBlank, 0 <= trailingBlank, pixelCount <= the
 * page's pixelWidth, and data holds every byte up to the span's last pixel.
 * The module reads the lines only during OutputProduceThree; in the
 * six-plane mode it clears out-of-span pixels in place. */
typedef struct PlaneInput {
  uint8_t *data;           /* 0 */
  int16_t pixelCount;      /* 8 */
  int16_t leadingBlank;    /* 10 */
  int16_t trailingBlank;   /* 12 */
  uint8_t reserved14[2];
} PlaneInput;

INKBAND_STATIC_ASSERT(sizeof(void *) == 8, "64-bit pointers");
INKBAND_STATIC_ASSERT(offsetof(PlaneInput, data) == 0, "PlaneInput.data");
INKBAND_STATIC_ASSERT(offsetof(PlaneInput, pixelCount) == 8, "PlaneInput.pixelCount");
INKBAND_STATIC_ASSERT(offsetof(PlaneInput, leadingBlank) == 10, "PlaneInput.leadingBlank");
INKBAND_STATIC_ASSERT(offsetof(PlaneInput, trailingBlank) == 12, "PlaneInput.trailingBlank");
INKBAND_STATIC_ASSERT(sizeof(PlaneInput) == 16, "PlaneInput size");

/* One raster line of every input plane (1, 4, 3 or 3 planes by colour mode:
 * K; C M Y K; C M Y; six-plane C M Y, each split into two inks by the
 * module). Only the first input-plane-count entries are read. */
typedef struct ProduceRequest {
  int32_t lineNumber;      /* 0: raster line on the page, from 0 */
  uint8_t reserved4[4];
  PlaneInput plane[4];     /* 8 + 16 * p */
} ProduceRequest;

INKBAND_STATIC_ASSERT(offsetof(ProduceRequest, lineNumber) == 0, "ProduceRequest.lineNumber");
INKBAND_STATIC_ASSERT(offsetof(ProduceRequest, plane) == 8, "ProduceRequest.plane");
INKBAND_STATIC_ASSERT(sizeof(ProduceRequest) == 72, "ProduceRequest size");

/* A piece of the command stream inside the module's buffers. */
typedef struct OutputChunk {
  const uint8_t *data;     /* 0 */
  uint32_t length;         /* 8 */
  uint32_t reserved;       /* 12: always 0 */
} OutputChunk;

/* The chunks of one call, at most 88. Its address is the same for every
 * call on one context. */
typedef struct OutputChunkList {
  int16_t count;           /* 0 */
  uint8_t reserved[6];     /* 2: always 0 */
  const OutputChunk *chunks; /* 8 */
} OutputChunkList;

INKBAND_STATIC_ASSERT(offsetof(OutputChunk, data) == 0, "OutputChunk.data");
INKBAND_STATIC_ASSERT(offsetof(OutputChunk, length) == 8, "OutputChunk.length");
INKBAND_STATIC_ASSERT(sizeof(OutputChunk) == 16, "OutputChunk size");
INKBAND_STATIC_ASSERT(offsetof(OutputChunkList, count) == 0, "OutputChunkList.count");
INKBAND_STATIC_ASSERT(offsetof(OutputChunkList, chunks) == 8, "OutputChunkList.chunks");
INKBAND_STATIC_ASSERT(sizeof(OutputChunkList) == 16, "OutputChunkList size");

enum { OutputMaxChunks = 88 };

/* Bytes of each plane's band buffer. A band's raster block (its head and
 * the coded line records) must fit; a produce whose band would not is
 * refused. Hosts size their widest page by it: a line of n bytes codes to at
 * most n + n / 126 + 4 bytes and a block head is 5 bytes, so a band of 8
 * lines of up to 11166 pixels always fits, whatever they hold. */
enum { OutputBandBufferSize = 0xB000 };

/* Creates a job context and stores it into *slot. Answers ResultOpened, or
 * ResultOpenFailed for a NULL slot or when memory runs out (then *slot is
 * NULL and nothing stays allocated). */
INKBAND_API OutputResult OutputOpen(OutputHandle *slot);

/* Accepts the job: checks version (554) and the print-mode keys of params.
 * Answers ResultOk; ResultInvalid for no context, NULL params, another
 * version or an unsupported print mode; ResultFailed when the job was
 * already accepted. A continuous job is switched to its call table before
 * the checks, and stays switched when they fail: its context must then be
 * closed. An ordinary job may simply call again. */
INKBAND_API OutputResult OutputInitTwo(OutputHandle *slot, const JobParams *params,
                                       int16_t version);

/* Sets up a page (or, in a continuous job, the first section; later sections
 * only restart their line positions). Answers ResultOk; ResultInvalid for no
 * context, NULL params, an unsupported print mode, a negative pixelWidth or a
 * section that selects another print mode than the job's first; ResultNoMemory
 * when memory runs out (nothing changed, the call may be repeated). */
INKBAND_API OutputResult OutputInitPart(OutputHandle *slot, const JobParams *params);

/* Takes one raster line of every input plane and places it into its band.
 * *out receives the chunks to write (possibly none). Answers ResultOk;
 * ResultInvalid for no context, NULL request or out, a negative line number
 * or one not after the last line placed, a plane line breaking the span
 * rules, or a line whose band or owed skips would not fit the module's
 * buffers; ResultNoMemory when memory runs out. Every failure changes
 * nothing in the module and leaves *out as it was. A produce that succeeded
 * must be followed by OutputCompleteThree (one that failed must not). */
INKBAND_API OutputResult OutputProduceThree(OutputHandle *slot,
                                            const ProduceRequest *request,
                                            OutputChunkList **out);

/* Ends the page (or the whole continuous job) and hands out its last band.
 * Answers ResultOk, ResultInvalid for no context or NULL out, ResultNoMemory.
 * When it succeeds, it must be followed by OutputCompleteThree, which
 * releases the page's buffers. */
INKBAND_API OutputResult OutputFlushThree(OutputHandle *slot, OutputChunkList **out);

/* Ends a section of a continuous job: sends the bands that lie wholly below
 * line `lines`. Lines are numbered from 0 in every section, so pass the
 * section's line count rounded up to a whole band (a multiple of 8): a count
 * that ends inside a band leaves that band unsent, and its lines then run
 * into the next section's first band, which the printer cannot read.
 * Answers ResultOk; ResultFailed in an ordinary job's call table;
 * ResultInvalid for no context, NULL out or a job that is not continuous;
 * ResultNoMemory. When it succeeds, it must be followed by
 * OutputCompleteThree. */
INKBAND_API OutputResult OutputFormFeedThree(OutputHandle *slot, OutputChunkList **out,
                                             int32_t lines);

/* Makes the preceding produce, flush or form feed final and reclaims the
 * buffers its chunks pointed into. Answers ResultOk, ResultInvalid for no
 * context, ResultOutOfSequence when nothing awaits completion. */
INKBAND_API OutputResult OutputCompleteThree(OutputHandle *slot);

/* Releases every block of the context, at any point of the job, and stores
 * NULL into *slot. Does nothing for a NULL slot or one holding NULL. */
INKBAND_API void OutputClose(OutputHandle *slot);

/* Entry points of earlier interface generations: they read no argument and
 * always answer ResultInvalid. */
INKBAND_API OutputResult OutputInit(void);
INKBAND_API OutputResult OutputProduce(void);
INKBAND_API OutputResult OutputProduceTwo(void);
INKBAND_API OutputResult OutputFlush(void);
INKBAND_API OutputResult OutputFormFeed(void);
INKBAND_API OutputResult OutputComplete(void);

#ifdef __cplusplus
}
#endif

#endif /* INKBAND_OUTPUT_API_H */
