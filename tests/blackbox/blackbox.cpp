// Black-box test of the output module, run the way a host runs it: the shared
// library is loaded at run time (dlopen on Linux, LoadLibraryA on Windows),
// its fourteen exports are looked up by name, and every record crosses the
// boundary as raw bytes at the documented offsets. Nothing of the module's
// own headers is used, so a layout mistake on either side shows up here.
//
//   blackbox [-v] <path of libinkband.so.1 or inkband.dll>
//
// Prints one line per failed check and closes with "N passed, N failed";
// exits non-zero when anything failed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Result = int16_t;
using Slot = void *;  // the host's handle slot: holds the context address

// The answers a module call can give, shared by the tables and checks below. Each is the raw
// 16-bit value the export returns, so -32256 and -256 are compared as signed numbers.
constexpr Result kOk = 0;
constexpr Result kOpened = 512;
constexpr Result kOpenFailed = -32256;
constexpr Result kInvalid = -128;
constexpr Result kOutOfSequence = -256;
constexpr Result kFailed = -1;

// Loading the library

using OpenFn = Result (*)(Slot *);
using InitTwoFn = Result (*)(Slot *, const void *params, int16_t version);
using InitPartFn = Result (*)(Slot *, const void *params);
using ProduceFn = Result (*)(Slot *, const void *request, const void **out);
using FlushFn = Result (*)(Slot *, const void **out);
using FormFeedFn = Result (*)(Slot *, const void **out, int32_t lines);
using CompleteFn = Result (*)(Slot *);
using CloseFn = void (*)(Slot *);
using LegacyFn = Result (*)();

// One pointer per export, null until BindAll fills it. Each Job keeps a reference to this struct
// and calls straight through it, so it must outlive every job and no pointer may still be null
// when a test starts.
struct Api {
  OpenFn open = nullptr;
  InitTwoFn initTwo = nullptr;
  InitPartFn initPart = nullptr;
  ProduceFn produce = nullptr;
  FlushFn flush = nullptr;
  FormFeedFn formFeed = nullptr;
  CompleteFn complete = nullptr;
  CloseFn close = nullptr;
  // Filled in the order of kLegacyNames, so an index into this array also finds the name used in a
  // failure message.
  std::array<LegacyFn, 6> legacy{};
};

constexpr std::array<const char *, 6> kLegacyNames = {
    "OutputInit", "OutputProduce", "OutputProduceTwo",
    "OutputFlush", "OutputFormFeed", "OutputComplete"};

// Holds the loaded module. There is no unloading in this class, so addresses handed out by Find
// stay usable until the process ends.
class Library {
 public:
  // Returns false and leaves the platform's reason in error_ when the module cannot be loaded;
  // main puts that text into the failure line.
  bool Load(const char *path) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(path);
    if (handle_ == nullptr) error_ = "LoadLibraryA failed, error " + std::to_string(GetLastError());
#else
    // RTLD_NOW resolves the module's own undefined symbols here, so a missing dependency shows as
    // a failed load instead of a crash at a later call. RTLD_LOCAL keeps its symbols from
    // satisfying those of libraries loaded afterwards.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = dlerror();
#endif
    return handle_ != nullptr;
  }

  // Returns null when there is no export of that name, which Bind turns into an entry of the
  // missing list. It needs a successful Load first.
  void *Find(const char *name) const {
#if defined(_WIN32)
    FARPROC address = GetProcAddress(handle_, name);
    void *raw = nullptr;
    static_assert(sizeof address == sizeof raw);
    // FARPROC is a function pointer, so its bits are copied into the object pointer instead of
    // being cast; the assertion above guarantees that both have the same size.
    std::memcpy(&raw, &address, sizeof raw);
    return raw;
#else
    return dlsym(handle_, name);
#endif
  }

  const std::string &error() const { return error_; }

 private:
#if defined(_WIN32)
  HMODULE handle_ = nullptr;
#else
  void *handle_ = nullptr;
#endif
  std::string error_;
};

// Looks up `name` and stores it into `fn`; false when the export is missing.
template <typename Fn>
bool Bind(const Library &library, const char *name, Fn &fn, std::string &missing) {
  void *address = library.Find(name);
  if (address == nullptr) {
    // Builds one comma-separated list across calls: the separator is added only when an earlier
    // name is already there, giving "OutputOpen, OutputClose" for two misses.
    missing += std::string(missing.empty() ? "" : ", ") + name;
    return false;
  }
  static_assert(sizeof fn == sizeof address);
  // Copies the address into a typed function pointer without a cast between object and function
  // pointers. The type comes from the Api member passed in, so a wrong signature there is not
  // noticed here but at the call.
  std::memcpy(&fn, &address, sizeof fn);
  return true;
}

// Uses &= and not &&, because && would stop at the first missing export. This way every name is
// looked up and one run reports the whole list of missing ones.
bool BindAll(const Library &library, Api &api, std::string &missing) {
  bool ok = Bind(library, "OutputOpen", api.open, missing);
  ok &= Bind(library, "OutputInitTwo", api.initTwo, missing);
  ok &= Bind(library, "OutputInitPart", api.initPart, missing);
  ok &= Bind(library, "OutputProduceThree", api.produce, missing);
  ok &= Bind(library, "OutputFlushThree", api.flush, missing);
  ok &= Bind(library, "OutputFormFeedThree", api.formFeed, missing);
  ok &= Bind(library, "OutputCompleteThree", api.complete, missing);
  ok &= Bind(library, "OutputClose", api.close, missing);
  for (size_t i = 0; i < kLegacyNames.size(); ++i) ok &= Bind(library, kLegacyNames[i], api.legacy[i], missing);
  return ok;
}

// Reporting

struct Tally {
  // Counts cases, not single checks. Case's destructor does the counting, so a case shows up here
  // only once its scope has ended.
  int passed = 0;
  int failed = 0;
};
Tally tally;
bool verbose = false;  // -v: name every case as it starts, to place a crash

// One named case: it passes when none of its checks failed.
class Case {
 public:
  // Printing the name before any check runs means that, if the module crashes the process, the
  // last "case:" line tells which case was running.
  explicit Case(std::string name) : name_(std::move(name)) {
    if (verbose) std::printf("case: %s\n", name_.c_str());
  }
  // A copy would run the destructor a second time and count the same case twice.
  Case(const Case &) = delete;
  Case &operator=(const Case &) = delete;
  // Settles the case when it goes out of scope, whichever way the test left it: an early return, a
  // break or a continue still counts exactly once. A case in which no check ran counts as passed.
  ~Case() {
    if (failures_ == 0) {
      ++tally.passed;
    } else {
      ++tally.failed;
    }
  }

  // Hands `ok` back so that callers can stop when later steps depend on this one. The first eight
  // failures are printed in full, the ninth prints a note, and later ones are only counted. The
  // message is built by the caller even when the check passes.
  bool Check(bool ok, const std::string &what) {
    if (!ok) {
      if (failures_ < kShownFailures) std::printf("FAIL %s: %s\n", name_.c_str(), what.c_str());
      if (failures_ == kShownFailures) std::printf("FAIL %s: (further failures not shown)\n", name_.c_str());
      ++failures_;
    }
    return ok;
  }

  bool Expect(Result actual, Result expected, const std::string &call) {
    return Check(actual == expected, call + " answered " + std::to_string(actual) + ", expected " +
                                         std::to_string(expected));
  }

 private:
  // Limits the output of cases that loop over many inputs, such as the two in TestAcceptance that
  // cover 2304 key combinations.
  static constexpr int kShownFailures = 8;
  std::string name_;
  int failures_ = 0;
};

std::string Hex(const Bytes &bytes) {
  // Only the first 40 bytes are shown, and the total follows when there are more: a 41-byte chunk
  // ends in "... (41 bytes)". The limit affects messages only; comparisons use the full byte
  // strings.
  constexpr size_t kShown = 40;
  std::string text;
  // Room for a space, two digits and the terminating zero, the longest piece the format below can
  // write.
  char piece[4];
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", bytes[i]);
    text += piece;
  }
  if (bytes.size() > kShown) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return "[" + text + "]";
}

std::string Hex(const std::vector<Bytes> &chunks) {
  std::string text = std::to_string(chunks.size()) + " chunk(s)";
  for (const Bytes &chunk : chunks) text += " " + Hex(chunk);
  return text;
}

// Byte strings

// "1B 28 62" -> {0x1B, 0x28, 0x62}
Bytes H(const char *hex) {
  // Collects digits into `value` and emits a byte after two digits, or earlier when a non-digit
  // ends a single one. So "1B28" gives 1B 28 and "7 8" gives 07 08, while repeated spaces emit
  // nothing because no digit is pending.
  Bytes bytes;
  unsigned value = 0;
  int digits = 0;
  // The loop has no end condition because the terminating zero must pass through the body too: it
  // counts as a non-digit and flushes a pending single digit before the break.
  for (const char *p = hex;; ++p) {
    const char c = *p;
    const bool isHex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (isHex) {
      // Setting bit 0x20 folds upper to lower case: 'B' (42) becomes 'b' (62), and 'b' - 'a' + 10
      // is 11.
      value = value * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++digits;
    }
    if ((!isHex || digits == 2) && digits > 0) {
      bytes.push_back(uint8_t(value));
      value = 0;
      digits = 0;
    }
    if (c == '\0') break;
  }
  return bytes;
}

// Joins the parts in the order given; RunStream's expected blocks need this because the records of
// a band lie one after another without separators.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Writes low byte first: 22 becomes 16 00 and -2 becomes FE FF. The parameter is an int and not an
// int16_t so that Block can pass lengths from 32768 to 65535. The buffer must already reach past
// at + 1.
void Put16(Bytes &b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(unsigned(v) >> 8);
}
// Low byte first, whatever the byte order of the machine. The conversion to unsigned makes the
// shifts well defined for negative line numbers: -1 becomes FF FF FF FF.
void Put32(Bytes &b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}
// The record reserves eight bytes for a pointer whatever the size of a pointer on this machine, so
// a narrower one gets zero upper bytes. Null is written as eight zero bytes.
void PutPointer(Bytes &b, size_t at, const void *p) {
  const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(p));
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// The readers assemble values byte by byte, low byte first, so they put no demand on the alignment
// of the address they are given.
uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// The reverse of PutPointer, applied to the chunk list and its entries. The result is only as good
// as the bytes read, so ReadList checks it for null before following it.
const uint8_t *GetPointer(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return reinterpret_cast<const uint8_t *>(uintptr_t(v));
}

// The printer's commands, with 8 lines per band.
const Bytes kPageStart = H("1B 28 62 01 00 01  1B 28 49 01 00 01  1B 28 4A 01 00 08");  // ESC ( b + raster start
// The last 12 of the 18 bytes of kPageStart. The streams expect it alone when a page without lines
// is flushed and at the start of each form feed.
const Bytes kRasterStart = H("1B 28 49 01 00 01  1B 28 4A 01 00 08");
const Bytes kSetK = H("1B 28 4C 01 00 4B");
// The two bytes after 1B 28 4C give the number of colours, low byte first, and then one byte
// follows for each: 43 4D 59 are the letters C, M and Y.
const Bytes kSetCMY = H("1B 28 4C 03 00 43 4D 59");
const Bytes kSetCMYK = H("1B 28 4C 04 00 43 4D 59 4B");
// Six colours: the letters C, M and Y, then the same three bytes with the top bit set (43 becomes
// C3, 4D becomes CD, 59 becomes D9). InkedBandChunks lists its six blocks in this order.
const Bytes kSetSix = H("1B 28 4C 06 00 43 4D 59 C3 CD D9");
// A block of length 0. The streams expect it for a plane without ink in a band where another plane
// of the same colour set has some.
const Bytes kEmptyBlock = H("1B 28 46 00 00");
// A record with its opening 00 and closing 80 and nothing between. Band uses it for each line
// without an entry of its own.
const Bytes kBlankRecord = H("00 80");

// The count goes high byte first, unlike the lengths elsewhere: 300 is 01 2C. The high byte keeps
// only seven bits, so one command covers at most 32767 bands (7F FF), and expected output for more
// must list several skips.
Bytes Skip(int bands) { return {0x1B, 0x28, 0x65, 0x02, 0x00, uint8_t((bands >> 8) & 0x7F), uint8_t(bands)}; }

// A raster block: head with the length of what follows, then the records.
Bytes Block(const Bytes &records) {
  Bytes block(5 + records.size());
  block[0] = 0x1B;
  block[1] = 0x28;
  block[2] = 0x46;
  // The length counts the records only, not the five head bytes. For two wide records and six
  // blank ones it is 2 * 16513 + 6 * 2 = 33038, written 0E 81, so the field has to be treated as
  // unsigned.
  Put16(block, 3, int(records.size()));
  std::copy(records.begin(), records.end(), block.begin() + 5);
  return block;
}

// The block of one band of 8 lines: the given records, blank records elsewhere.
Bytes Band(std::initializer_list<std::pair<int, Bytes>> lines) {
  Bytes records;
  for (int line = 0; line < 8; ++line) {
    const Bytes *record = &kBlankRecord;
    for (const auto &entry : lines)
      if (entry.first == line) record = &entry.second;
    records.insert(records.end(), record->begin(), record->end());
  }
  return Block(records);
}

// The record of a line whose bytes (from its first) never repeat a neighbour:
// literals of at most 128 bytes.
Bytes LiteralRecord(const Bytes &line) {
  // Each run is a byte holding its length minus one, followed by the literal bytes: a full run of
  // 128 starts with 7F, so no length byte can equal the closing 80. A line of 16383 bytes gives
  // 127 full runs and one of 127 bytes, 16513 bytes in all with the opening 00 and the closing 80.
  Bytes record = {0x00};
  for (size_t at = 0; at < line.size(); at += 128) {
    const size_t n = std::min<size_t>(128, line.size() - at);
    record.push_back(uint8_t(n - 1));
    record.insert(record.end(), line.begin() + long(at), line.begin() + long(at + n));
  }
  record.push_back(0x80);
  return record;
}

// The line 41 42 43 (six 4-bit pixels) and its record.
const char *const kAbc = "41 42 43";
// Opening 00, then 02 for three literal bytes, the bytes themselves and the closing 80.
// LiteralRecord builds the same bytes from this line.
const Bytes kAbcRecord = H("00 02 41 42 43 80");

// Host records

// The six print-mode keys, by the values the host writes.
struct Keys {
  // The order matters: the constants below and the loop in TestAcceptance fill this struct by
  // position, and it differs from the order in which Describe prints the keys.
  int16_t modeCode, keyA, keyB, keyC, keyD, keyE;
};

// In ExpectedEntry these four sets give entries 1, 3, 2 and 7, which kEntryColorMode maps to
// colour modes 1, 2, 3 and 4, so each colour mode has one representative.
constexpr Keys kMono = {0, 2, 15, 2, 0, 0};    // black only
constexpr Keys kCmyk = {0, 0, 15, 4, 0, 0};    // four colours
constexpr Keys kCmy = {7, 0, 5, 4, 1, 0};      // three colours
constexpr Keys kSix = {51, 0, 0, 4, 0, 0};     // six planes from three
// The default page width in pixels. At two 4-bit pixels per byte a full line is 32 bytes, which is
// why a line of kWidth / 2 + 1 bytes is just too wide.
constexpr int16_t kWidth = 64;

// JobParams: 130 bytes, eight 16-bit words at fixed offsets. Every other byte
// holds a filler the module must not read.
Bytes Params(const Keys &k, int16_t continuousFlag = 0, int16_t pixelWidth = kWidth) {
  // The filler makes a read at a wrong offset visible: such a word comes out as A5A5, which is
  // -23131, and not as a zero that could pass for a valid key. The last word starts at 0x80 and so
  // ends exactly at byte 130.
  Bytes b(130, 0xA5);
  Put16(b, 0x02, k.modeCode);
  Put16(b, 0x10, k.keyA);
  Put16(b, 0x1A, continuousFlag);
  Put16(b, 0x5E, k.keyB);
  Put16(b, 0x68, k.keyC);
  Put16(b, 0x6A, k.keyD);
  Put16(b, 0x6C, k.keyE);
  Put16(b, 0x80, pixelWidth);
  return b;
}

// One input plane's line; `present` false sends a null data pointer.
struct PlaneLine {
  // When false, Request writes a null data pointer but still writes the three counts below as they
  // stand.
  bool present = false;
  Bytes data;
  int16_t pixelCount = 0;
  int16_t leadingBlank = 0;
  int16_t trailingBlank = 0;
};
using Planes = std::vector<PlaneLine>;

// A plane without a line: null pointer and zero counts. The streams use it for planes that carry
// nothing on a line.
const PlaneLine Nil{};

// A line of 4-bit pixels filling its bytes, with no blank pixels declared.
PlaneLine Ink(const Bytes &data) { return {true, data, int16_t(2 * data.size()), 0, 0}; }
PlaneLine Ink(const char *hex) { return Ink(H(hex)); }
// States the counts explicitly so that they can disagree with the data. Span("70 00 07", 6, 2, 2)
// has the pixels 7 0 0 0 0 7 with two blank pixels declared on each side, so both inked pixels lie
// outside the span and the line is expected to print nothing.
PlaneLine Span(const char *hex, int16_t pixelCount, int16_t leadingBlank, int16_t trailingBlank) {
  return {true, H(hex), pixelCount, leadingBlank, trailingBlank};
}

// A ProduceRequest holding exactly the given planes (8 + 16 bytes per plane),
// with the line bytes in buffers of their own and filler in unread bytes.
struct Request {
  // Contains raw addresses of the buffers in `lines`. A copied Request would still point at the
  // buffers of the original, so it has to be used where it was built and kept alive for the whole
  // call.
  Bytes record;
  std::vector<Bytes> lines;  // owned copies: the module may rewrite them

  Request(int32_t lineNumber, const Planes &planes) : record(8 + 16 * planes.size(), 0x5A) {
    lines.reserve(planes.size());
    Put32(record, 0, lineNumber);
    for (size_t p = 0; p < planes.size(); ++p) {
      const PlaneLine &plane = planes[p];
      lines.push_back(plane.data);
      // The line number takes the first four bytes and the next four keep the filler; entries
      // start at 8 and are 16 bytes apart, so plane 2 starts at 40. The last two bytes of each
      // entry keep the filler as well.
      const size_t at = 8 + 16 * p;
      // Points at the copy just stored and not at plane.data, because the caller's planes may be
      // shared constants such as those in the streams.
      PutPointer(record, at, plane.present ? lines.back().data() : nullptr);
      Put16(record, at + 8, plane.pixelCount);
      Put16(record, at + 10, plane.leadingBlank);
      Put16(record, at + 12, plane.trailingBlank);
    }
  }
};

// A job context driven through the exports

// What *out holds before a call: a refused call must leave it alone.
const void *const kUntouched = reinterpret_cast<const void *>(uintptr_t(0x5AFE5AFE5AFE5AFEull));

class Job {
 public:
  // Opens the context at once but checks nothing here; the answer is kept in openResult_. With
  // legacyNoise set, each later wrapped call is preceded by all six earlier-generation exports.
  explicit Job(const Api &api, bool legacyNoise = false) : api_(api), legacyNoise_(legacyNoise) {
    openResult_ = api_.open(&slot_);
  }
  // Runs even when a test has already called Close. That is harmless as long as closing empties
  // the slot and a second close does nothing, which TestHandles checks.
  ~Job() { api_.close(&slot_); }
  // A copy would hold the same context address and its destructor would close that context again.
  Job(const Job &) = delete;
  Job &operator=(const Job &) = delete;

  Result openResult() const { return openResult_; }
  Slot *slot() { return &slot_; }
  const std::vector<Bytes> &chunks() const { return chunks_; }
  const std::vector<const uint8_t *> &chunkAddresses() const { return addresses_; }
  const void *listAddress() const { return listAddress_; }
  const std::vector<std::string> &problems() const { return problems_; }
  // One past the last accepted line, 0 on a fresh job. Do takes its line numbers from here so that
  // a sequence can produce repeatedly without naming lines.
  int32_t nextLine() const { return nextLine_; }

  // A null `params` is passed on as a null record. The default of 554 is the version the tables
  // expect to be accepted; 553, 555 and 0 are expected to be refused.
  Result InitTwo(const Bytes *params, int16_t version = 554) {
    Noise();
    return api_.initTwo(&slot_, params ? params->data() : nullptr, version);
  }
  Result InitPart(const Bytes *params) {
    Noise();
    return api_.initPart(&slot_, params ? params->data() : nullptr);
  }
  Result Produce(int32_t line, const Planes &planes, bool nullRequest = false, bool nullOut = false) {
    Noise();
    // The request and its line buffers live only until this function returns, so the module is
    // tested with line data that is gone by the time of the next call.
    Request request(line, planes);
    const void *out = kUntouched;
    const Result r = api_.produce(&slot_, nullRequest ? nullptr : request.record.data(), nullOut ? nullptr : &out);
    // Only an accepted line moves the counter. After a refusal the next Produce through Do tries
    // the same number again, which is how the tables show that the refused line changed nothing.
    if (r == kOk) nextLine_ = line + 1;
    return Returned("OutputProduceThree", r, out, nullOut);
  }
  Result Flush(bool nullOut = false) {
    Noise();
    const void *out = kUntouched;
    const Result r = api_.flush(&slot_, nullOut ? nullptr : &out);
    return Returned("OutputFlushThree", r, out, nullOut);
  }
  Result FormFeed(int32_t lines, bool nullOut = false) {
    Noise();
    const void *out = kUntouched;
    const Result r = api_.formFeed(&slot_, nullOut ? nullptr : &out, lines);
    return Returned("OutputFormFeedThree", r, out, nullOut);
  }
  Result Complete() {
    Noise();
    return api_.complete(&slot_);
  }
  void Close() { api_.close(&slot_); }

  // Reads the chunk list at `list` by its byte layout, checking its invariants.
  bool ReadList(const void *list, std::vector<Bytes> &chunks, std::vector<const uint8_t *> *addresses,
                std::string &problem) const {
    // The list holds a 16-bit count at 0, zero bytes from 2 to 7 and the address of the entries at
    // 8. Each 16-byte entry has the data address at 0, the length at 8 and a zero word at 12. On a
    // broken rule the function stops with `problem` set, and `chunks` keeps what was read so far.
    chunks.clear();
    // The comma expression sets the message and then yields false, so each rule fits in one
    // statement.
    if (list == nullptr) return problem = "*out is null", false;
    const auto *l = static_cast<const uint8_t *>(list);
    const int16_t count = int16_t(Get16(l));
    // The upper limit also bounds the loop below: a count that is garbage is rejected before any
    // entry is read through it.
    if (count < 0 || count > 88) return problem = "chunk count " + std::to_string(count), false;
    for (int i = 2; i < 8; ++i)
      if (l[i] != 0) return problem = "reserved bytes of the chunk list are not zero", false;
    const uint8_t *array = GetPointer(l + 8);
    if (count > 0 && array == nullptr) return problem = "chunk array pointer is null", false;
    std::vector<std::pair<const uint8_t *, uint32_t>> spans;
    for (int i = 0; i < count; ++i) {
      const uint8_t *entry = array + 16 * i;
      const uint8_t *data = GetPointer(entry);
      const uint32_t length = Get32(entry + 8);
      if (Get32(entry + 12) != 0) return problem = "reserved word of chunk " + std::to_string(i) + " is not zero", false;
      if (length > 0 && data == nullptr) return problem = "chunk " + std::to_string(i) + " has no data", false;
      // Two ranges overlap when each starts before the other ends. Chunks at 100 to 110 and 110 to
      // 120 only touch and pass; a start at 109 would fail. Empty chunks are left out because they
      // occupy no bytes and their address may be null.
      for (const auto &[d, n] : spans)
        if (length > 0 && n > 0 && data < d + n && d < data + length)
          return problem = "chunk " + std::to_string(i) + " overlaps an earlier chunk", false;
      spans.emplace_back(data, length);
      // Copies the bytes, so that the stored chunks can still be compared after the module has
      // reused its buffers in a later call.
      chunks.emplace_back(data, data + length);
      if (addresses) addresses->push_back(data);
    }
    return true;
  }

 private:
  // Common end of the three calls that hand out chunks. It passes the answer through unchanged and
  // records side findings in problems_, so the caller checks the answer and ReportProblems reports
  // the rest.
  Result Returned(const char *call, Result r, const void *out, bool nullOut) {
    // Cleared before the answer is looked at, so after a refusal chunks() is empty and cannot show
    // the output of an earlier call.
    chunks_.clear();
    addresses_.clear();
    if (r != kOk) {
      // `out` started as kUntouched, so any other value means the module wrote it. With a null out
      // address there is nothing to compare.
      if (!nullOut && out != kUntouched) problems_.push_back(std::string(call) + " refused but wrote *out");
      return r;
    }
    // The first accepted call fixes the address, and each later accepted call on this job must
    // hand out the same one.
    if (listAddress_ != nullptr && out != listAddress_)
      problems_.push_back(std::string(call) + " returned another chunk list address than before");
    if (listAddress_ == nullptr) listAddress_ = out;
    std::string problem;
    if (!ReadList(out, chunks_, &addresses_, problem)) problems_.push_back(std::string(call) + ": " + problem);
    return r;
  }

  // Makes all six earlier-generation calls between the real ones when asked to. Each must answer
  // -128; whether they disturbed the job shows only in the answers and bytes of the calls that
  // follow.
  void Noise() {
    if (!legacyNoise_) return;
    for (size_t i = 0; i < api_.legacy.size(); ++i) {
      const Result r = api_.legacy[i]();
      if (r != kInvalid) problems_.push_back(std::string(kLegacyNames[i]) + " answered " + std::to_string(r));
    }
  }

  // A reference, so the Api passed in must outlive the job, whose destructor still calls through
  // it.
  const Api &api_;
  bool legacyNoise_;
  // Declared ahead of use by the constructor body: it is null when OutputOpen receives its
  // address, and each wrapped call passes that same address.
  Slot slot_ = nullptr;
  Result openResult_ = 0;
  int32_t nextLine_ = 0;
  const void *listAddress_ = nullptr;
  std::vector<Bytes> chunks_;
  std::vector<const uint8_t *> addresses_;
  std::vector<std::string> problems_;
};

// Job has no Case of its own and only collects its findings, so a test calls this after its last
// call on the job; findings made later would be lost.
void ReportProblems(Case &c, const Job &job) {
  for (const std::string &problem : job.problems()) c.Check(false, problem);
}

// Calls named in the tables

enum class Call {
  InitTwo,              // the job's record, version 554
  InitTwoVersion553,
  InitTwoVersion555,
  InitTwoVersion0,
  InitTwoUnsupported,   // the job's record with modeKeyB 0 (no entry outside modeCode 51)
  InitTwoNullParams,
  InitPart,
  InitPartUnsupported,  // modeCode 1
  InitPartOtherMode,    // a record of another supported print mode
  InitPartNegativeWidth,
  InitPartNullParams,
  InitPartOrdinaryRecord,  // the job's keys with continuousFlag 0
  Produce,              // an inked line after the last one placed
  ProduceNullRequest,
  ProduceNullOut,
  ProduceNegativeLine,
  ProduceRepeatedLine,
  ProduceTooWide,       // pixelCount above the page's pixelWidth
  ProduceNegativeBlank,
  Complete,
  Flush,
  FlushNullOut,
  FormFeed,
  FormFeedNullOut,
  Legacy,               // all six earlier-generation exports, each must answer -128
  Close,
};

const char *Name(Call call) {
  switch (call) {
    case Call::InitTwo: return "OutputInitTwo";
    case Call::InitTwoVersion553: return "OutputInitTwo(version 553)";
    case Call::InitTwoVersion555: return "OutputInitTwo(version 555)";
    case Call::InitTwoVersion0: return "OutputInitTwo(version 0)";
    case Call::InitTwoUnsupported: return "OutputInitTwo(unsupported keys)";
    case Call::InitTwoNullParams: return "OutputInitTwo(null params)";
    case Call::InitPart: return "OutputInitPart";
    case Call::InitPartUnsupported: return "OutputInitPart(modeCode 1)";
    case Call::InitPartOtherMode: return "OutputInitPart(another print mode)";
    case Call::InitPartNegativeWidth: return "OutputInitPart(pixelWidth -1)";
    case Call::InitPartNullParams: return "OutputInitPart(null params)";
    case Call::InitPartOrdinaryRecord: return "OutputInitPart(continuousFlag 0)";
    case Call::Produce: return "OutputProduceThree";
    case Call::ProduceNullRequest: return "OutputProduceThree(null request)";
    case Call::ProduceNullOut: return "OutputProduceThree(null out)";
    case Call::ProduceNegativeLine: return "OutputProduceThree(line -1)";
    case Call::ProduceRepeatedLine: return "OutputProduceThree(repeated line)";
    case Call::ProduceTooWide: return "OutputProduceThree(pixelCount above pixelWidth)";
    case Call::ProduceNegativeBlank: return "OutputProduceThree(leadingBlank -2)";
    case Call::Complete: return "OutputCompleteThree";
    case Call::Flush: return "OutputFlushThree";
    case Call::FlushNullOut: return "OutputFlushThree(null out)";
    case Call::FormFeed: return "OutputFormFeedThree";
    case Call::FormFeedNullOut: return "OutputFormFeedThree(null out)";
    case Call::Legacy: return "the earlier-generation exports";
    case Call::Close: return "OutputClose";
  }
  return "?";
}

// Turns a table entry into a real call on `job`. Parameter records are built afresh from `keys`
// and the flag each time, and deviating calls change a single property, so a refusal can be traced
// to that property.
Result Do(Job &job, const Api &api, Call call, const Keys &keys, int16_t continuousFlag) {
  const Bytes params = Params(keys, continuousFlag);
  // Four planes, as many as the CMYK mode takes; the modes with fewer input planes get the same
  // request.
  const Planes inked(4, Ink(kAbc));
  const int32_t line = job.nextLine();
  switch (call) {
    case Call::InitTwo: return job.InitTwo(&params);
    case Call::InitTwoVersion553: return job.InitTwo(&params, 553);
    case Call::InitTwoVersion555: return job.InitTwo(&params, 555);
    case Call::InitTwoVersion0: return job.InitTwo(&params, 0);
    // With the mono keys, keyB 0 falls through all the rules for modeCode 0 in ExpectedEntry and
    // gives entry 0, so the record is unsupported.
    case Call::InitTwoUnsupported: {
      Keys bad = keys;
      bad.keyB = 0;
      const Bytes badParams = Params(bad, continuousFlag);
      return job.InitTwo(&badParams);
    }
    case Call::InitTwoNullParams: return job.InitTwo(nullptr);
    case Call::InitPart: return job.InitPart(&params);
    case Call::InitPartUnsupported: {
      Keys bad = keys;
      bad.modeCode = 1;
      const Bytes badParams = Params(bad, continuousFlag);
      return job.InitPart(&badParams);
    }
    case Call::InitPartOtherMode: {
      // Picks a set that differs from the job's own: kCmy for a kCmyk job and kCmyk for others.
      // Both are supported, so a refusal can only come from the change of mode.
      const Bytes other = Params(keys.modeCode == kCmyk.modeCode && keys.keyC == kCmyk.keyC ? kCmy : kCmyk,
                                 continuousFlag);
      return job.InitPart(&other);
    }
    case Call::InitPartNegativeWidth: {
      const Bytes bad = Params(keys, continuousFlag, -1);
      return job.InitPart(&bad);
    }
    case Call::InitPartNullParams: return job.InitPart(nullptr);
    case Call::InitPartOrdinaryRecord: {
      const Bytes ordinary = Params(keys, 0);
      return job.InitPart(&ordinary);
    }
    case Call::Produce: return job.Produce(line, inked);
    case Call::ProduceNullRequest: return job.Produce(line, inked, true, false);
    case Call::ProduceNullOut: return job.Produce(line, inked, false, true);
    case Call::ProduceNegativeLine: return job.Produce(-1, inked);
    case Call::ProduceRepeatedLine: return job.Produce(line - 1, inked);
    case Call::ProduceTooWide: {
      Planes wide(4, Ink(Bytes(kWidth / 2 + 1, 0x11)));  // kWidth + 2 pixels
      return job.Produce(line, wide);
    }
    case Call::ProduceNegativeBlank: {
      Planes planes(4, Span(kAbc, 6, -2, 0));
      return job.Produce(line, planes);
    }
    case Call::Complete: return job.Complete();
    case Call::Flush: return job.Flush();
    case Call::FlushNullOut: return job.Flush(true);
    // The first multiple of 8 above the next line number, so the form feed reaches past the band
    // being filled: 0 gives 8, 1 gives 8 and 8 gives 16.
    case Call::FormFeed: return job.FormFeed(line / 8 * 8 + 8);
    case Call::FormFeedNullOut: return job.FormFeed(line / 8 * 8 + 8, true);
    // Stops at the first export with another answer and returns that answer, so the table entry
    // fails with the offending value.
    case Call::Legacy: {
      for (const LegacyFn fn : api.legacy) {
        const Result r = fn();
        if (r != kInvalid) return r;
      }
      return kInvalid;
    }
    // OutputClose returns nothing, so kOk stands for "called" and the tables list it as the
    // expected answer.
    case Call::Close: job.Close(); return kOk;
  }
  return kOk;
}

// Call order: every working export in every call state

struct StateRow {
  // Only a label for messages. The state itself is defined by `path`, which is replayed on a new
  // job for every call tried.
  const char *state;
  int16_t continuousFlag;
  std::vector<Call> path;             // from OutputOpen to the state
  std::array<Result, 6> expected;     // answers of the six working exports, in kWorkingCalls order
  std::pair<Call, Result> probe;      // after a refusal: a call that shows the state stayed
};

// The columns of StateRow::expected follow this order; changing it means reordering every row
// below.
constexpr std::array<Call, 6> kWorkingCalls = {Call::InitTwo, Call::InitPart, Call::Produce,
                                               Call::Complete, Call::Flush, Call::FormFeed};
constexpr Result I = kInvalid, S = kOutOfSequence, F = kFailed;

// In the first row, a job just opened accepts OutputInitTwo, answers -256 to the next four calls
// and -1 to the form feed. An ordinary job answers -1 to a form feed in each of its rows, while a
// continuous one answers by call order, so the flag in the second column decides which set of
// answers applies.
const std::vector<StateRow> kStateRows = {
    // Ordinary table.
    {"1 (opened)", 0, {}, {kOk, S, S, S, S, F}, {Call::InitTwo, kOk}},
    {"2 (job accepted)", 0, {Call::InitTwo}, {F, kOk, S, S, S, F}, {Call::InitPart, kOk}},
    {"2 (after a page)", 0, {Call::InitTwo, Call::InitPart, Call::Flush, Call::Complete}, {F, kOk, S, S, S, F},
     {Call::InitPart, kOk}},
    {"3 (page set up)", 0, {Call::InitTwo, Call::InitPart}, {F, S, kOk, S, kOk, F}, {Call::Produce, kOk}},
    {"3 (after a line)", 0, {Call::InitTwo, Call::InitPart, Call::Produce, Call::Complete}, {F, S, kOk, S, kOk, F},
     {Call::Produce, kOk}},
    {"4 (line awaits completion)", 0, {Call::InitTwo, Call::InitPart, Call::Produce}, {F, S, S, kOk, S, F},
     {Call::Complete, kOk}},
    {"7 (flush awaits completion)", 0, {Call::InitTwo, Call::InitPart, Call::Flush}, {F, S, S, kOk, S, F},
     {Call::Complete, kOk}},
    // Continuous table.
    {"9 (continuous, acceptance refused)", 1, {Call::InitTwoVersion553}, {F, S, S, S, S, S}, {Call::InitTwo, F}},
    {"10 (continuous job accepted)", 1, {Call::InitTwo}, {F, kOk, S, S, kOk, S}, {Call::InitPart, kOk}},
    {"10 (after a section)", 1,
     {Call::InitTwo, Call::InitPart, Call::Produce, Call::Complete, Call::FormFeed, Call::Complete},
     {F, kOk, S, S, kOk, S}, {Call::InitPart, kOk}},
    {"11 (section set up)", 1, {Call::InitTwo, Call::InitPart}, {F, S, kOk, S, S, kOk}, {Call::Produce, kOk}},
    {"12 (line awaits completion)", 1, {Call::InitTwo, Call::InitPart, Call::Produce}, {F, S, S, kOk, S, S},
     {Call::Complete, kOk}},
    {"15 (form feed awaits completion)", 1, {Call::InitTwo, Call::InitPart, Call::FormFeed}, {F, S, S, kOk, S, S},
     {Call::Complete, kOk}},
    {"16 (job flush awaits completion)", 1, {Call::InitTwo, Call::Flush}, {F, S, S, kOk, S, S},
     {Call::Complete, kOk}},
    {"19 (continuous job finished)", 1, {Call::InitTwo, Call::Flush, Call::Complete}, {F, S, S, S, S, S},
     {Call::Complete, S}},
};

// Tries 15 states with 6 calls each, 90 cases. Every pair gets its own job, because an accepted
// call moves the state on and would spoil the next column.
void TestCallStates(const Api &api) {
  for (const StateRow &row : kStateRows) {
    for (size_t op = 0; op < kWorkingCalls.size(); ++op) {
      const Call call = kWorkingCalls[op];
      Case c(std::string("state ") + row.state + ": " + Name(call));
      Job job(api);
      bool reached = true;
      for (const Call step : row.path) {
        // The refused version is the one path step that is meant to fail: it is how the row for a
        // refused continuous job reaches its state.
        const Result expected = step == Call::InitTwoVersion553 ? kInvalid : kOk;
        reached &= c.Expect(Do(job, api, step, kMono, row.continuousFlag), expected,
                            std::string("reaching the state: ") + Name(step));
      }
      // If the path went wrong the job is in some other state, and comparing the answer with this
      // row would only add a misleading failure.
      if (!reached) continue;
      c.Expect(Do(job, api, call, kMono, row.continuousFlag), row.expected[op], Name(call));
      // After an accepted call the state has changed and the probe does not apply. After a refusal
      // it must still get the answer listed for it, which shows that the refused call left the
      // state alone.
      if (row.expected[op] != kOk)
        c.Expect(Do(job, api, row.probe.first, kMono, row.continuousFlag), row.probe.second,
                 std::string("then ") + Name(row.probe.first));
      ReportProblems(c, job);
    }
  }
}

// Sequences of calls with their answers

struct Sequence {
  // The calls of one entry all run on a single job, unlike the state table, so each expected
  // answer depends on those before it.
  const char *name;
  int16_t continuousFlag;
  std::vector<std::pair<Call, Result>> calls;
};

// Most refusals here are followed by a call that is valid only if the refusal changed nothing. In
// the first entry, version 553 answers -128 and the correct OutputInitTwo must then still be
// accepted; for a continuous job the same refusal makes the next attempt answer -1.
const std::vector<Sequence> kSequences = {
    // Acceptance.
    {"version 553 leaves an ordinary job opened", 0, {{Call::InitTwoVersion553, I}, {Call::InitTwo, kOk}}},
    {"version 555 leaves an ordinary job opened", 0, {{Call::InitTwoVersion555, I}, {Call::InitTwo, kOk}}},
    {"version 0 leaves an ordinary job opened", 0, {{Call::InitTwoVersion0, I}, {Call::InitTwo, kOk}}},
    {"an unsupported record leaves an ordinary job opened", 0,
     {{Call::InitTwoUnsupported, I}, {Call::InitTwo, kOk}, {Call::InitPart, kOk}}},
    {"a continuous job refused for its version cannot be accepted again", 1,
     {{Call::InitTwoVersion553, I}, {Call::InitTwo, F}, {Call::InitPart, S}}},
    {"a continuous job refused for its keys cannot be accepted again", 1,
     {{Call::InitTwoUnsupported, I}, {Call::InitTwo, F}}},
    {"a second OutputInitTwo answers -1 and changes nothing", 0,
     {{Call::InitTwo, kOk}, {Call::InitTwo, F}, {Call::InitPart, kOk}, {Call::FormFeed, F}}},
    {"a second OutputInitTwo of a continuous job answers -1 and changes nothing", 1,
     {{Call::InitTwo, kOk}, {Call::InitTwo, F}, {Call::InitPart, kOk}, {Call::FormFeed, kOk}}},
    {"continuousFlag 2 is an ordinary job", 2,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::FormFeed, F}, {Call::Flush, kOk}, {Call::Complete, kOk},
      {Call::InitPart, kOk}}},
    // Page set-up.
    {"OutputInitPart with an unsupported record changes nothing", 0,
     {{Call::InitTwo, kOk}, {Call::InitPartUnsupported, I}, {Call::InitPart, kOk}, {Call::Produce, kOk}}},
    {"OutputInitPart with a negative pixelWidth changes nothing", 0,
     {{Call::InitTwo, kOk}, {Call::InitPartNegativeWidth, I}, {Call::InitPart, kOk}, {Call::Produce, kOk}}},
    {"a section restart with another print mode is refused", 1,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::FormFeed, kOk}, {Call::Complete, kOk},
      {Call::InitPartOtherMode, I}, {Call::InitPart, kOk}, {Call::Produce, kOk}}},
    {"a continuous job set up with an ordinary record: the form feed answers -128", 1,
     {{Call::InitTwo, kOk}, {Call::InitPartOrdinaryRecord, kOk}, {Call::FormFeed, I}, {Call::Flush, S},
      {Call::Produce, kOk}}},
    // Call order.
    {"OutputProduceThree right after OutputOpen answers -256", 0, {{Call::Produce, S}, {Call::InitTwo, kOk}}},
    {"OutputFlushThree while a line awaits completion answers -256", 0,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::Produce, kOk}, {Call::Flush, S}, {Call::Complete, kOk},
      {Call::Flush, kOk}, {Call::Complete, kOk}}},
    {"a second OutputCompleteThree in a row answers -256", 0,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::Produce, kOk}, {Call::Complete, kOk},
      {Call::Complete, S}, {Call::Produce, kOk}}},
    {"a continuous section after its form feed needs OutputInitPart", 1,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::Produce, kOk}, {Call::Complete, kOk},
      {Call::FormFeed, kOk}, {Call::Complete, kOk}, {Call::Produce, S}, {Call::InitPart, kOk}, {Call::Produce, kOk},
      {Call::Complete, kOk}, {Call::FormFeed, kOk}, {Call::Complete, kOk}, {Call::Flush, kOk},
      {Call::Complete, kOk}, {Call::InitTwo, F}, {Call::InitPart, S}}},
    {"the earlier-generation exports answer -128 in every state and change nothing", 0,
     {{Call::Legacy, I}, {Call::InitTwo, kOk}, {Call::Legacy, I}, {Call::InitPart, kOk}, {Call::Legacy, I},
      {Call::Produce, kOk}, {Call::Legacy, I}, {Call::Complete, kOk}, {Call::Legacy, I}, {Call::Flush, kOk},
      {Call::Legacy, I}, {Call::Complete, kOk}, {Call::Legacy, I}, {Call::InitPart, kOk}}},
    // Null records: -128 before the call-order check, nothing changed.
    {"null params at OutputInitTwo", 0,
     {{Call::InitTwoNullParams, I}, {Call::InitTwo, kOk}, {Call::InitTwoNullParams, I}, {Call::InitPart, kOk}}},
    {"null params at OutputInitTwo do not switch a continuous job", 1,
     {{Call::InitTwoNullParams, I}, {Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::FormFeed, kOk}}},
    {"null params at OutputInitPart", 0,
     {{Call::InitPartNullParams, I}, {Call::InitTwo, kOk}, {Call::InitPartNullParams, I}, {Call::InitPart, kOk},
      {Call::InitPartNullParams, I}, {Call::Produce, kOk}}},
    {"null request at OutputProduceThree", 0,
     {{Call::ProduceNullRequest, I}, {Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::ProduceNullRequest, I},
      {Call::Produce, kOk}, {Call::ProduceNullRequest, I}, {Call::Complete, kOk}}},
    {"null out at OutputProduceThree", 0,
     {{Call::ProduceNullOut, I}, {Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::ProduceNullOut, I},
      {Call::Produce, kOk}, {Call::Complete, kOk}}},
    {"null out at OutputFlushThree", 0,
     {{Call::FlushNullOut, I}, {Call::InitTwo, kOk}, {Call::FlushNullOut, I}, {Call::InitPart, kOk},
      {Call::FlushNullOut, I}, {Call::Flush, kOk}, {Call::Complete, kOk}}},
    {"null out at OutputFormFeedThree of an ordinary job", 0,
     {{Call::FormFeedNullOut, I}, {Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::FormFeedNullOut, I},
      {Call::FormFeed, F}}},
    {"null out at OutputFormFeedThree of a continuous job", 1,
     {{Call::InitTwo, kOk}, {Call::FormFeedNullOut, I}, {Call::InitPart, kOk}, {Call::FormFeedNullOut, I},
      {Call::FormFeed, kOk}, {Call::Complete, kOk}}},
    // Lines the module refuses, leaving everything as it was.
    {"a negative line number is refused", 0,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::ProduceNegativeLine, I}, {Call::Produce, kOk}}},
    {"a repeated line number is refused", 0,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::Produce, kOk}, {Call::Complete, kOk},
      {Call::ProduceRepeatedLine, I}, {Call::Produce, kOk}}},
    {"a line wider than the page is refused", 0,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::ProduceTooWide, I}, {Call::Produce, kOk}}},
    {"a negative leadingBlank is refused", 0,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::ProduceNegativeBlank, I}, {Call::Produce, kOk}}},
    // Closing.
    {"after OutputClose every working export answers -128, and closing again does nothing", 0,
     {{Call::InitTwo, kOk}, {Call::InitPart, kOk}, {Call::Produce, kOk}, {Call::Close, kOk}, {Call::InitTwo, I},
      {Call::InitPart, I}, {Call::Produce, I}, {Call::Complete, I}, {Call::Flush, I}, {Call::FormFeed, I},
      {Call::Close, kOk}}},
};

void TestSequences(const Api &api) {
  for (const Sequence &sequence : kSequences) {
    Case c(sequence.name);
    Job job(api);
    int step = 0;
    for (const auto &[call, expected] : sequence.calls) {
      ++step;
      // Stops at the first wrong answer, since the later ones assume the state this call should
      // have left.
      if (!c.Expect(Do(job, api, call, kMono, sequence.continuousFlag), expected,
                    "call " + std::to_string(step) + " " + Name(call)))
        break;
    }
    ReportProblems(c, job);
  }
}

// Handles and the earlier-generation exports

void TestHandles(const Api &api) {
  {
    Case c("OutputOpen answers 512 and fills the slot; OutputClose empties it");
    // Starts from a non-null dummy so that a slot OutputOpen did not write is told apart from one
    // it filled; the check below rejects both null and the dummy.
    Slot slot = reinterpret_cast<Slot>(uintptr_t(1));
    c.Expect(api.open(&slot), kOpened, "OutputOpen");
    c.Check(slot != nullptr && slot != reinterpret_cast<Slot>(uintptr_t(1)), "the slot holds no context");
    api.close(&slot);
    c.Check(slot == nullptr, "the slot is not null after OutputClose");
    api.close(&slot);
    c.Check(slot == nullptr, "the slot is not null after a second OutputClose");
  }
  {
    Case c("OutputOpen with a null slot address answers -32256");
    c.Expect(api.open(nullptr), kOpenFailed, "OutputOpen(null)");
  }
  {
    Case c("two contexts are independent");
    // Both jobs are set up in turn with different flags, and then the same form feed must answer
    // -1 on one and 0 on the other. State shared between the contexts would make one of the two
    // answers wrong.
    Job a(api), b(api);
    const Bytes mono = Params(kMono), cont = Params(kMono, 1);
    c.Check(*a.slot() != *b.slot(), "both slots hold the same context");
    c.Expect(a.InitTwo(&mono), kOk, "OutputInitTwo on the first context");
    c.Expect(b.InitTwo(&cont), kOk, "OutputInitTwo on the second context");
    c.Expect(b.InitPart(&cont), kOk, "OutputInitPart on the second context");
    c.Expect(a.FormFeed(8), kFailed, "OutputFormFeedThree on the ordinary context");
    c.Expect(b.FormFeed(8), kOk, "OutputFormFeedThree on the continuous context");
  }
  // Runs the same checks twice: first with a valid slot that holds null, then with a null slot
  // address. The request and the parameters are well formed, so the handle is the only reason to
  // refuse.
  for (int nullAddress = 0; nullAddress < 2; ++nullAddress) {
    Case c(nullAddress ? "a null slot address: the working exports answer -128, OutputClose does nothing"
                       : "a slot holding null: the working exports answer -128, OutputClose does nothing");
    Slot empty = nullptr;
    Slot *slot = nullAddress ? nullptr : &empty;
    const Bytes params = Params(kMono);
    const Request request(0, {Ink(kAbc)});
    const void *out = kUntouched;
    c.Expect(api.initTwo(slot, params.data(), 554), kInvalid, "OutputInitTwo");
    c.Expect(api.initPart(slot, params.data()), kInvalid, "OutputInitPart");
    c.Expect(api.produce(slot, request.record.data(), &out), kInvalid, "OutputProduceThree");
    c.Expect(api.flush(slot, &out), kInvalid, "OutputFlushThree");
    c.Expect(api.formFeed(slot, &out, 8), kInvalid, "OutputFormFeedThree");
    c.Expect(api.complete(slot), kInvalid, "OutputCompleteThree");
    c.Check(out == kUntouched, "a refused call wrote *out");
    api.close(slot);
    c.Check(empty == nullptr, "OutputClose wrote into the slot");
  }
  {
    Case c("the earlier-generation exports answer -128");
    for (size_t i = 0; i < api.legacy.size(); ++i) c.Expect(api.legacy[i](), kInvalid, kLegacyNames[i]);
  }
}

// Job acceptance: all 2304 key combinations against the print-mode rules

constexpr std::array<int16_t, 16> kModeCodes = {0, 28, 16, 27, 7, 8, 42, 50, 51, 54, 72, 70, 71, 63, 68, 160};
// Each list holds the values tried for one key. With the 16 mode codes that makes 16 * 3 * 2 * 2 *
// 3 * 4 = 2304 combinations.
constexpr std::array<int16_t, 3> kKeyE = {0, 1, 2};
constexpr std::array<int16_t, 2> kKeyD = {0, 1};
constexpr std::array<int16_t, 2> kKeyC = {2, 4};
constexpr std::array<int16_t, 3> kKeyA = {2, 0, 1};
constexpr std::array<int16_t, 4> kKeyB = {15, 10, 5, 0};

// The print-mode entry (1 to 7, 0 for none) that the rules give a
// combination of key values.
int ExpectedEntry(const Keys &k) {
  // True when v is one of the listed values; it lets each rule below be read as a set of allowed
  // keys.
  const auto in = [](int v, std::initializer_list<int> set) {
    for (int s : set)
      if (v == s) return true;
    return false;
  };
  const int code = k.modeCode, e = k.keyE, d = k.keyD, c = k.keyC, a = k.keyA, b = k.keyB;
  // modeCode 0 is the only code for which keyE 1 or 2 can be supported, and the only one that
  // yields entries 4 and 5. With keyE 0 and keyD 0, keyB decides: 5 gives entries 4 or 5 where 10
  // and 15 give 1 or 3.
  if (code == 0) {
    if (e == 0 && d == 0 && in(b, {10, 15})) {
      if (c == 2 && a == 2) return 1;
      if (c == 4 && a == 0) return 3;
      if (c == 4 && a == 1) return 1;
    }
    if (e == 0 && d == 0 && b == 5) {
      if (c == 2 && a == 2) return 4;
      if (c == 4 && a == 0) return 5;
      if (c == 4 && a == 1) return 4;
    }
    if (e == 0 && d == 1 && c == 4 && in(a, {0, 1}) && b == 10) return 2;
    if (in(e, {1, 2}) && d == 0 && in(b, {5, 10, 15})) {
      if (c == 2 && a == 2) return 1;
      if (c == 4 && in(a, {0, 1})) return 3;
    }
    return 0;
  }
  // These five codes share one set of rules, except that code 8 has no entry with keyD 1. For each
  // code, entry 1 arises from two keyC and keyA pairs with two keyB values: 4 combinations, 20
  // over the five codes.
  if (in(code, {7, 70, 71, 72, 8})) {
    if (e != 0 || !in(b, {5, 10})) return 0;
    if (d == 0 && c == 2 && a == 2) return 1;
    if (d == 0 && c == 4 && a == 0) return 3;
    if (d == 0 && c == 4 && a == 1) return 1;
    if (d == 1 && c == 4 && in(a, {0, 1}) && code != 8) return 2;
    return 0;
  }
  // The conditions common to all remaining codes. Only then do the codes differ: 16 also needs
  // keyD 0, 160 takes keyB 5 alone, and 51 is the only one with entry 7, for keyB 0.
  if (e != 0 || c != 4 || !in(a, {0, 1})) return 0;
  if (in(code, {27, 28, 42, 50, 54, 63, 68})) return in(b, {5, 10}) ? 6 : 0;
  if (code == 16) return d == 0 && in(b, {5, 10}) ? 6 : 0;
  if (code == 160) return b == 5 ? 6 : 0;
  if (code == 51) return in(b, {5, 10}) ? 6 : b == 0 ? 7 : 0;
  return 0;
}

// Indexed by the entry from ExpectedEntry. Slot 0 is a placeholder for "no entry", which
// TestAcceptance does not look up because refused combinations are skipped.
constexpr std::array<int, 8> kEntryColorMode = {0, 1, 3, 2, 1, 2, 3, 4};

// Prints the keys in the order of the loops in TestAcceptance, so neighbouring failures differ
// first in the last value.
std::string Describe(const Keys &k) {
  return "modeCode " + std::to_string(k.modeCode) + " E " + std::to_string(k.keyE) + " D " + std::to_string(k.keyD) +
         " C " + std::to_string(k.keyC) + " A " + std::to_string(k.keyA) + " B " + std::to_string(k.keyB);
}

// What the flush of a page whose line 0 carries 41 42 43 in every input plane
// hands out in each colour mode.
std::vector<Bytes> InkedBandChunks(int colorMode) {
  const Bytes band = Band({{0, kAbcRecord}});
  switch (colorMode) {
    case 1: return {kSetK, band};
    case 2: return {kSetCMYK, band, band, band, band};
    case 3: return {kSetCMY, band, band, band};
    // Each input plane feeds two output planes through different level tables. The first turns
    // levels 1, 2, 3, 4 into 1, 3, 5, 7 and the second into 2, 4, 6, 8, so 41 42 43 becomes 71 73
    // 75 and 82 84 86.
    case 4: {
      // 4-bit levels 4,1 4,2 4,3 through the two level tables.
      const Bytes a = Band({{0, H("00 02 71 73 75 80")}}), b = Band({{0, H("00 02 82 84 86 80")}});
      // The three blocks of the first table come before the three of the second, in the order of
      // the colours in kSetSix.
      return {kSetSix, a, a, a, b, b, b};
    }
  }
  return {};
}

void TestAcceptance(const Api &api) {
  // Counts how often ExpectedEntry gave each entry, accepted by the module or not, so that a slip
  // in this test's own rules is caught apart from a fault in the module.
  std::array<int, 8> referenceCounts{};
  int accepted = 0;
  // Two cases span all combinations, so the whole loop adds two to the tally and prints at most
  // eight failures for each. They are settled when the function returns.
  Case acceptance("OutputInitTwo accepts exactly the supported key combinations");
  Case printing("every accepted combination prints in its entry's colour mode");
  for (int16_t code : kModeCodes)
    for (int16_t e : kKeyE)
      for (int16_t d : kKeyD)
        for (int16_t c : kKeyC)
          for (int16_t a : kKeyA)
            for (int16_t b : kKeyB) {
              // The loop variables are nested in the order e, d, c, a, b, but the struct is filled
              // as modeCode, A, B, C, D, E.
              const Keys keys = {code, a, b, c, d, e};
              const int entry = ExpectedEntry(keys);
              ++referenceCounts[size_t(entry)];
              const Bytes params = Params(keys);
              // A new job for each combination, because OutputInitTwo is accepted only once per
              // job.
              Job job(api);
              const Result r = job.InitTwo(&params);
              accepted += r == kOk;
              // Goes on to printing only when the combination was accepted and should have been; a
              // refusal that was expected ends here without a failure.
              if (!acceptance.Expect(r, entry ? kOk : kInvalid, "OutputInitTwo(" + Describe(keys) + ")") ||
                  r != kOk)
                continue;
              const int mode = kEntryColorMode[size_t(entry)];
              const std::string what = Describe(keys) + " (colour mode " + std::to_string(mode) + ")";
              if (!printing.Expect(job.InitPart(&params), kOk, "OutputInitPart, " + what)) continue;
              // The answer is not checked directly: a refused line leaves chunks() empty, and the
              // comparison with the page start then fails.
              job.Produce(0, Planes(4, Ink(kAbc)));
              printing.Check(job.chunks() == std::vector<Bytes>{kPageStart},
                             what + ": first line handed out " + Hex(job.chunks()));
              job.Complete();
              job.Flush();
              // Compares the whole chunk list, so order, number and bytes of the chunks must all
              // match the colour mode of the entry.
              printing.Check(job.chunks() == InkedBandChunks(mode), what + ": flush handed out " + Hex(job.chunks()) +
                                                                        ", expected " + Hex(InkedBandChunks(mode)));
              printing.Expect(job.Complete(), kOk, "OutputCompleteThree after the flush, " + what);
              ReportProblems(printing, job);
            }
  // The sum of the seven entry counts below: 30 + 18 + 24 + 2 + 1 + 72 + 4 = 151. The rest of the
  // 2304 combinations, 2153, have no entry.
  acceptance.Check(accepted == 151, std::to_string(accepted) + " combinations accepted, expected 151");
  acceptance.Check(referenceCounts == std::array<int, 8>{2153, 30, 18, 24, 2, 1, 72, 4},
                   "the test's own reference table does not hold the documented entry counts");

  // Words without a coordinate, including values whose low byte is a valid one.
  struct Unmapped {
    const char *word;
    // A pointer to the member under test, so one loop can vary any single key while the others
    // keep their mono values.
    int16_t Keys::*field;
    std::vector<int16_t> values;
  };
  // Several values would pass if only the low byte were read: 256 ends in 00, 258 in 02 and 271 is
  // 010F, ending in 15. The module has to compare the full 16-bit word to refuse them.
  const std::vector<Unmapped> unmapped = {
      {"modeCode", &Keys::modeCode, {1, 161, 255, -1, 256, 0x1000, -32768}},
      {"modeKeyE", &Keys::keyE, {3, -1, 256}},
      {"modeKeyD", &Keys::keyD, {2, -1, 256}},
      {"modeKeyC", &Keys::keyC, {0, 3, 258, -2}},
      {"modeKeyA", &Keys::keyA, {3, -1, 258}},
      {"modeKeyB", &Keys::keyB, {3, 20, -1, 271, 1}},
  };
  for (const Unmapped &word : unmapped) {
    Case c(std::string("OutputInitTwo refuses ") + word.word + " values outside its list");
    for (int16_t value : word.values) {
      // Starts from a supported record each time, so the one changed word is the reason for the
      // refusal; the accepted call that follows shows that the job was still open to a valid
      // record.
      Keys keys = kMono;
      keys.*word.field = value;
      const Bytes params = Params(keys);
      Job job(api);
      c.Expect(job.InitTwo(&params), kInvalid, std::string(word.word) + " " + std::to_string(value));
      const Bytes supported = Params(kMono);
      c.Expect(job.InitTwo(&supported), kOk, "then the supported record");
    }
  }
}

// Byte streams of whole pages

enum class Op { Part, Line, Flush, FormFeed };

// One call of a stream together with its expected outcome. For Op::Part only the answer counts, so
// `planes` and `expected` stay empty.
struct Step {
  Op op;
  int32_t number = 0;             // line number of a produce, line count of a form feed
  Planes planes;                  // the produced line
  std::vector<Bytes> expected;    // chunks handed out
  Result result = kOk;            // answer; a refused call is not completed
};

// These small builders fill Step by position and take over the vectors they are given, so a change
// to the order of its fields must be made here too.
Step Part() { return {Op::Part, 0, {}, {}, kOk}; }
Step Line(int32_t line, Planes planes, std::vector<Bytes> expected, Result result = kOk) {
  return {Op::Line, line, std::move(planes), std::move(expected), result};
}
Step Flush(std::vector<Bytes> expected) { return {Op::Flush, 0, {}, std::move(expected), kOk}; }
Step FormFeed(int32_t lines, std::vector<Bytes> expected) { return {Op::FormFeed, lines, {}, std::move(expected), kOk}; }

// One job from OutputInitTwo on. A stream may contain several pages or sections, each opened by a
// Part step, and all of them use the same parameter record.
struct Stream {
  std::string name;
  Keys keys;
  int16_t continuousFlag;
  int16_t pixelWidth;
  std::vector<Step> steps;
};

// Black ink at line 0 and at the first line after `gap` blank bands, which
// go out as `skips` right behind band 0.
Stream GapStream(int gap, std::vector<Bytes> skips) {
  // Band 0 leaves when a line of a later band arrives, with the skips behind it. For a gap of 4
  // the second line is 8 * 5 = 40, the first line of band 5, and bands 1 to 4 are the blank ones.
  // The flush then sends band 5 without a colour set, as K is still selected.
  std::vector<Bytes> second = {kSetK, Band({{0, kAbcRecord}})};
  second.insert(second.end(), skips.begin(), skips.end());
  return {"lines 0 and " + std::to_string(8 * (gap + 1)) + ": a gap of " + std::to_string(gap) + " bands",
          kMono,
          0,
          kWidth,
          {Part(), Line(0, {Ink(kAbc)}, {kPageStart}), Line(8 * (gap + 1), {Ink(kAbc)}, second),
           Flush({Band({{0, kAbcRecord}})})}};
}

// A page on which every line of bands 0 to 2 is blank (no data, zero bytes, or
// ink only outside the span), followed by `tail`.
Stream BlankBandsStream(const char *name, std::vector<Step> tail) {
  std::vector<Step> steps = {Part()};
  for (int line = 0; line < 24; ++line) {
    // Rotates through the three ways a line can be blank, so each of the bands 0 to 2 contains all
    // of them.
    const PlaneLine blank = line % 3 == 0 ? Nil : line % 3 == 1 ? Ink("00 00 00") : Span("70 00 07", 6, 2, 2);
    // Only the first line of a page hands out anything, even when it is blank; the bands completed
    // here are merely counted and show up later as a skip.
    steps.push_back(Line(line, {blank}, line == 0 ? std::vector<Bytes>{kPageStart} : std::vector<Bytes>{}));
  }
  steps.insert(steps.end(), tail.begin(), tail.end());
  return {name, kMono, 0, kWidth, steps};
}

std::vector<Stream> Streams() {
  const Bytes abcBand = Band({{0, kAbcRecord}});
  // Three zero bytes in front of the ink. In the expected record they shrink to the pair FE 00, a
  // repeat of three zeros, which is followed by the usual literal 02 41 42 43.
  const Bytes zeroAbc = H("00 00 00 41 42 43");
  Bytes wide(16383);  // 32766 pixels without two equal neighbours
  // Values run from 1 to 255 and start over, so no two neighbours are equal and no byte is zero.
  // The line cannot be shortened by repeats, and LiteralRecord can predict its record.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i % 255 + 1);
  const Bytes wideRecord = LiteralRecord(wide);

  std::vector<Stream> streams = {
      {"a first line in the band being filled hands out the 18-byte page start; the band holds 22 bytes",
       kMono, 0, kWidth,
       {Part(), Line(0, {Ink(zeroAbc)}, {kPageStart}),
        Flush({kSetK, H("1B 28 46 16 00  00 FE 00 02 41 42 43 80  00 80 00 80 00 80 00 80 00 80 00 80 00 80")})}},
      {"lines 0 and 3: the second hands out nothing, two blank records between", kMono, 0, kWidth,
       {Part(), Line(0, {Ink(kAbc)}, {kPageStart}), Line(3, {Ink(kAbc)}, {}),
        Flush({kSetK, Band({{0, kAbcRecord}, {3, kAbcRecord}})})}},
      {"first line 20: two bands owed, four blank records in front", kMono, 0, kWidth,
       {Part(), Line(20, {Ink(kAbc)}, {kPageStart}), Flush({Skip(2), kSetK, Band({{4, kAbcRecord}})})}},
      {"first line 24: flush sends a skip of 3 bands and band 3", kMono, 0, kWidth,
       {Part(), Line(24, {Ink(kAbc)}, {kPageStart}), Flush({Skip(3), kSetK, abcBand})}},
      {"32768 owed bands go out as two skips in front of the band", kMono, 0, kWidth,
       {Part(), Line(8 * 32768, {Ink(kAbc)}, {kPageStart}), Flush({Skip(32767), Skip(1), kSetK, abcBand})}},
      {"the flush of a page without lines hands out the 12-byte raster start; the next page starts anew",
       kMono, 0, kWidth,
       {Part(), Flush({kRasterStart}), Part(), Line(0, {Ink(kAbc)}, {kPageStart}), Flush({kSetK, abcBand}),
        Part(), Line(5, {Ink(kAbc)}, {kPageStart}), Flush({kSetK, Band({{5, kAbcRecord}})})}},
      BlankBandsStream("a page of blank lines hands out only the page start", {Flush({})}),
      BlankBandsStream("blank bands are counted and sent as one skip before the next inked band",
                       {Line(24, {Ink(kAbc)}, {}), Flush({Skip(3), kSetK, abcBand})}),
      {"refused lines leave the page as it was", kMono, 0, kWidth,
       {Part(), Line(0, {Ink(kAbc)}, {kPageStart}), Line(3, {Ink(kAbc)}, {}),
        Line(2, {Ink(kAbc)}, {}, kInvalid), Line(3, {Ink(kAbc)}, {}, kInvalid), Line(-8, {Ink(kAbc)}, {}, kInvalid),
        Line(4, {Span(kAbc, 6, -1, 0)}, {}, kInvalid), Line(4, {Ink(Bytes(kWidth / 2 + 1, 0x11))}, {}, kInvalid),
        Line(8 * 32767 * 100, {Ink(kAbc)}, {}, kInvalid), Line(4, {Ink(kAbc)}, {}),
        Flush({kSetK, Band({{0, kAbcRecord}, {3, kAbcRecord}, {4, kAbcRecord}})})}},
      {"a line that would overflow its band is refused", kMono, 0, 32767,
       {Part(), Line(0, {Ink(wide)}, {kPageStart}), Line(1, {Ink(wide)}, {}), Line(2, {Ink(wide)}, {}, kInvalid),
        Flush({kSetK, Block(Cat({wideRecord, wideRecord, kBlankRecord, kBlankRecord, kBlankRecord, kBlankRecord,
                                 kBlankRecord, kBlankRecord}))})}},
      // Colour sets.
      {"CMYK: black-only bands use the K set, a cyan band the CMYK set with empty blocks", kCmyk, 0, kWidth,
       {Part(), Line(0, {Nil, Nil, Nil, Ink(kAbc)}, {kPageStart}),
        Line(8, {Ink(kAbc), Nil, Nil, Nil}, {kSetK, abcBand}),
        Line(16, {Nil, Nil, Nil, Ink(kAbc)}, {kSetCMYK, abcBand, kEmptyBlock, kEmptyBlock, kEmptyBlock}),
        Line(24, {Nil, Nil, Nil, Ink(kAbc)}, {kSetK, abcBand}), Flush({abcBand})}},
      {"CMYK: first line 16 in black only goes out as skip, K set, black block", kCmyk, 0, kWidth,
       {Part(), Line(16, {Nil, Nil, Nil, Ink(kAbc)}, {kPageStart}), Flush({Skip(2), kSetK, abcBand})}},
      {"CMY: one colour set per page, planes without ink as empty blocks", kCmy, 0, kWidth,
       {Part(), Line(0, {Ink(kAbc), Nil, Nil}, {kPageStart}),
        Line(8, {Nil, Nil, Ink(kAbc)}, {kSetCMY, abcBand, kEmptyBlock, kEmptyBlock}),
        Line(16, {Nil, Ink(kAbc), Nil}, {kEmptyBlock, kEmptyBlock, abcBand}),
        Flush({kEmptyBlock, abcBand, kEmptyBlock})}},
      {"six planes: each input plane feeds two output planes through the level tables", kSix, 0, kWidth,
       {Part(), Line(0, {Span("71", 2, 0, 0), Nil, Nil}, {kPageStart}),
        Line(1, {Span("57 12 93", 6, 1, 1), Nil, Span("12 34 56 70", 8, 0, 0)}, {}),
        // Ink only outside the span, and levels of 8 or more: nothing to print.
        Line(2, {Nil, Span("70 00 07", 6, 2, 1), Nil}, {}), Line(3, {Nil, Ink("00 89 F8"), Nil}, {}),
        Flush({kSetSix, Band({{0, H("00 00 C1 80")}, {1, H("00 01 0C 13 80")}}), kEmptyBlock,
               Band({{1, H("00 03 13 57 9B C0 80")}}), Band({{0, H("00 00 D2 80")}, {1, H("00 01 0D 24 80")}}),
               kEmptyBlock, Band({{1, H("00 03 24 68 AB D0 80")}})})}},
      // Continuous jobs.
      {"a continuous job flushed before any section: raster start with band height 0, then 0C", kMono, 1, kWidth,
       {Flush({H("1B 28 49 01 00 01  1B 28 4A 01 00 00"), H("0C")})}},
      {"continuous sections: each form feed starts with the raster start; the colour set carries over", kMono, 1,
       kWidth,
       {Part(), Line(96, {Ink(kAbc)}, {kPageStart}), FormFeed(104, {kRasterStart, Skip(12), kSetK, abcBand}),
        Part(), Line(0, {Ink(kAbc)}, {}), FormFeed(8, {kRasterStart, abcBand}), Part(),
        FormFeed(8, {kRasterStart}), Flush({})}},
      {"a form feed that does not reach past the band being filled sends only the raster start", kMono, 1, kWidth,
       {Part(), Line(96, {Ink(kAbc)}, {kPageStart}), FormFeed(100, {kRasterStart}), Flush({})}},
  };
  // The gaps bracket the limit of one skip command. A gap of 32767 fits exactly, 32768 needs a
  // second skip of 1, 65534 takes two full ones and 65535 a third. With no gap the two bands
  // follow each other without a skip.
  streams.push_back(GapStream(0, {}));
  streams.push_back(GapStream(4, {Skip(4)}));
  // Written out as bytes and not through Skip, so the byte order is checked against a literal: 300
  // = 1 * 256 + 44, which is 01 2C.
  streams.push_back(GapStream(300, {H("1B 28 65 02 00 01 2C")}));
  streams.push_back(GapStream(32767, {H("1B 28 65 02 00 7F FF")}));
  streams.push_back(GapStream(32768, {H("1B 28 65 02 00 7F FF"), H("1B 28 65 02 00 00 01")}));
  streams.push_back(GapStream(65534, {Skip(32767), Skip(32767)}));
  streams.push_back(GapStream(65535, {Skip(32767), Skip(32767), Skip(1)}));
  return streams;
}

// Replays a stream on one job. An unexpected answer ends the replay because the following steps
// rely on the state, while wrong bytes are reported and the replay goes on, since the call order
// is still intact.
void RunStream(const Api &api, const Stream &stream, bool legacyNoise) {
  Case c(stream.name + (legacyNoise ? " (with earlier-generation calls between)" : ""));
  Job job(api, legacyNoise);
  const Bytes params = Params(stream.keys, stream.continuousFlag, stream.pixelWidth);
  if (!c.Expect(job.InitTwo(&params), kOk, "OutputInitTwo")) return;
  int index = 0;
  for (const Step &step : stream.steps) {
    ++index;
    std::string call;
    Result r = kOk;
    switch (step.op) {
      case Op::Part:
        call = "OutputInitPart";
        r = job.InitPart(&params);
        break;
      case Op::Line:
        call = "OutputProduceThree(line " + std::to_string(step.number) + ")";
        r = job.Produce(step.number, step.planes);
        break;
      case Op::Flush:
        call = "OutputFlushThree";
        r = job.Flush();
        break;
      case Op::FormFeed:
        call = "OutputFormFeedThree(" + std::to_string(step.number) + ")";
        r = job.FormFeed(step.number);
        break;
    }
    call = "step " + std::to_string(index) + " " + call;
    if (!c.Expect(r, step.result, call)) break;
    // A page set-up hands out no chunks, and a refused line neither hands out any nor waits for a
    // completion, so both go straight to the next step.
    if (step.op == Op::Part || r != kOk) continue;
    c.Check(job.chunks() == step.expected,
            call + " handed out " + Hex(job.chunks()) + ", expected " + Hex(step.expected));
    // Every accepted line, flush or form feed must be completed before the next call. The chunks
    // were compared before this, while they are the output of the call just made.
    if (!c.Expect(job.Complete(), kOk, "OutputCompleteThree after " + call)) break;
  }
  ReportProblems(c, job);
}

// Facts about the chunk list that a byte comparison does not show.
void TestChunkList(const Api &api) {
  const Bytes params = Params(kMono);
  {
    Case c("a refused call leaves the chunk list as it was");
    Job job(api);
    job.InitTwo(&params);
    job.InitPart(&params);
    // The exports are called directly here and not through Job, because the test needs the address
    // handed out by the first call for a second look after the refusals.
    const void *out = nullptr;
    const Request request(0, {Ink(kAbc)});
    c.Expect(api.produce(job.slot(), request.record.data(), &out), kOk, "OutputProduceThree");
    const void *refusedOut = kUntouched;
    c.Expect(api.produce(job.slot(), request.record.data(), &refusedOut), kOutOfSequence, "a second produce");
    c.Expect(api.flush(job.slot(), &refusedOut), kOutOfSequence, "OutputFlushThree");
    c.Expect(api.formFeed(job.slot(), &refusedOut, 8), kFailed, "OutputFormFeedThree");
    c.Check(refusedOut == kUntouched, "a refused call wrote *out");
    std::vector<Bytes> chunks;
    std::string problem;
    // Reads the list of the first call again: the three refused calls must have left both the list
    // and the bytes it points to intact.
    c.Check(job.ReadList(out, chunks, nullptr, problem), problem);
    c.Check(chunks == std::vector<Bytes>{kPageStart}, "the list now holds " + Hex(chunks));
  }
  {
    Case c("every page's first chunk comes from the same command buffer");
    Job job(api);
    job.InitTwo(&params);
    std::vector<const uint8_t *> starts;
    for (int page = 0; page < 3; ++page) {
      job.InitPart(&params);
      job.Produce(page, {Ink(kAbc)});
      // Skips an empty result instead of indexing into it; the missing entry is then caught by the
      // size check below.
      if (!job.chunkAddresses().empty()) starts.push_back(job.chunkAddresses()[0]);
      job.Complete();
      job.Flush();
      // Completing the flush is what allows the next round's OutputInitPart; without it the second
      // page would be refused.
      job.Complete();
    }
    // The size is tested first so that the three elements are read only when all pages delivered
    // one.
    c.Check(starts.size() == 3 && starts[0] == starts[1] && starts[1] == starts[2],
            "the page start chunks lie at different addresses");
    ReportProblems(c, job);
  }
}

}  // namespace

// Exit codes: 0 when all cases passed, 1 when one failed, including a failed load, and 2 for wrong
// arguments.
int main(int argc, char **argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // plain "\n" line ends under Wine and on consoles alike
#endif
  // Asks for line buffering even when the output goes to a file or pipe, so that the lines printed
  // before a crash, above all the case names of -v, are not lost in a full buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 12);
  verbose = argc == 3 && std::strcmp(argv[1], "-v") == 0;
  // `verbose` counts as one extra argument: 2 are expected without -v and 3 with it. Three
  // arguments with any other option leave `verbose` false, so 3 differs from 2 and the usage text
  // is shown.
  if (argc != 2 + verbose) {
    std::fprintf(stderr, "usage: %s [-v] <path of the output module library>\n", argv[0]);
    return 2;
  }
  const char *path = argv[argc - 1];
  Library library;
  Api api;
  std::string missing;
  {
    // Lives in a block of its own because the result is counted by the destructor, and `tally` is
    // read right after the block.
    Case c("the library loads and has all fourteen exports");
    const bool loaded = library.Load(path);
    if (c.Check(loaded, std::string("cannot load ") + path + ": " + library.error()))
      c.Check(BindAll(library, api, missing), "missing exports: " + missing);
  }
  // Without this guard a failed load or a missing export would lead to calls through null
  // pointers.
  if (tally.failed == 0) {
    TestHandles(api);
    TestCallStates(api);
    TestSequences(api);
    TestAcceptance(api);
    TestChunkList(api);
    for (const Stream &stream : Streams()) RunStream(api, stream, false);
    RunStream(api, Streams()[1], true);
  }
  std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
  return tally.failed == 0 ? 0 : 1;
}
