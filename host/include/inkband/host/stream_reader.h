// Reads a printer command stream back: splits it into commands, checks every
// command's form, the colour set in force and each raster block's line
// records, and decodes the records into plane lines per page.
//
// The reader never trusts its input: it stops at the first fault, records
// it, and keeps everything decoded before it. It reads no byte outside the
// span it is given and always ends (every step consumes input).
#ifndef INKBAND_HOST_STREAM_READER_H
#define INKBAND_HOST_STREAM_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace inkband::host {

enum class CommandKind {
  PageSetup,    // ESC ( b
  RasterStart,  // ESC ( I immediately followed by ESC ( J
  ColourSet,    // ESC ( L
  Skip,         // ESC ( e
  RasterBlock,  // ESC ( F
  FormFeed      // 0C
};

struct StreamCommand {
  CommandKind kind;
  size_t offset;  // first byte of the command in the stream
  size_t length;  // total bytes of the command (12 for a raster start)
  int value;      // RasterStart: lines per band; Skip: bands; RasterBlock: block length L
  std::vector<uint8_t> letters;  // ColourSet: the plane letter bytes
  int slot;                      // RasterBlock: its index within the colour set in force
};

struct StreamFault {
  size_t offset;        // the byte where the fault was found: the command's first byte for a
                        // command that is wrong as a whole, the faulty byte inside a raster block
  std::string command;  // the command it is in, e.g. "ESC ( F", or "byte 0x41" outside any
  std::string message;
  size_t commandOffset = 0;  // first byte of that command
};

// What a page's lines of one plane hold, counted as they are decoded.
struct PlaneInk {
  int64_t lines = 0;              // lines with a record other than the blank record
  int64_t first = -1, last = -1;  // the first and last of them
  size_t widest = 0;              // bytes of the longest decoded line
  int top = 0;                    // the largest 4-bit value in any of them
};

struct DecodedPage {
  int linesPerBand = 0;
  // Plane letter byte -> (raster line number on the page -> decoded line bytes). Only lines
  // with a record other than the blank record 00 80 are present; the bytes are exactly what
  // the record decodes to (the stream never carries a line's trailing zeros). Empty when
  // StreamOptions::keepLines is false, and once StreamOptions::pageDone has had the page.
  std::map<uint8_t, std::map<int64_t, std::vector<uint8_t>>> planes;
  std::map<uint8_t, PlaneInk> ink;  // the same lines counted, always kept
  std::vector<std::vector<uint8_t>> colourSets;  // those its bands were sent in, in order of first use
  int64_t bandsSent = 0, bandsSkipped = 0;
  // Band positions at which a later raster start was met without beginning a new page
  // (StreamOptions::rasterStartBeginsPage false): the section ends of a continuous job.
  std::vector<int64_t> sectionMarks;
  int64_t bandsEnd = 0;  // band position after the last band or skip of the page
};

struct StreamOptions {
  // true: every raster start begins a new page at band position 0. false: only the first
  // one does; later ones (the form feeds of a continuous job) keep the position.
  bool rasterStartBeginsPage = true;
  // false: decode and count every line but keep none, so that memory does not grow with
  // the stream's ink (a summary needs only DecodedPage::ink).
  bool keepLines = true;
  // Called with each page as soon as it is complete (at the next raster start that begins a
  // page, or at the end of a stream without a fault); its lines are dropped afterwards, so
  // memory holds one page's lines at a time. The page in progress at a fault is not handed
  // over. Whatever it throws leaves DecodeStream.
  std::function<void(const DecodedPage &)> pageDone = nullptr;
};

struct DecodedStream {
  std::vector<StreamCommand> commands;
  std::vector<DecodedPage> pages;
  std::optional<StreamFault> fault;
};

DecodedStream DecodeStream(std::span<const uint8_t> bytes, const StreamOptions &options = {});

// Whether the commands are a continuous job's: some raster start that does not follow a
// page set-up is followed by bands (a colour set, raster block or skip) before the next
// raster start or page set-up. Such a stream has no page boundaries for the printer, so
// it reads as one strip: decode it again with rasterStartBeginsPage false.
bool LooksContinuous(std::span<const StreamCommand> commands);

// Readable name of a plane letter byte: "K", "C", "M", "Y", and "C'", "M'", "Y'" for the
// second cyan, magenta and yellow planes (0xC3, 0xCD, 0xD9); "0xNN" for any other byte.
std::string PlaneName(uint8_t letter);

// Counts what a stream carries while it is being written, chunk by chunk, however the
// bytes are split: pages (raster starts), bands sent, bands skipped. It follows command
// lengths only and does not validate; DecodeStream does that.
class StreamTally {
 public:
  void Feed(std::span<const uint8_t> bytes);
  int64_t rasterStarts() const { return rasterStarts_; }
  int64_t bandsSent() const { return bandsSent_; }
  int64_t bandsSkipped() const { return bandsSkipped_; }
  int64_t bytes() const { return bytes_; }

 private:
  void Command();
  uint8_t head_[16] = {};
  size_t headSize_ = 0;
  size_t headWanted_ = 0;  // bytes of the current command's head and parameters to collect
  uint64_t skipBytes_ = 0;  // payload bytes of a raster block still to pass over
  int planesInSet_ = 0;
  int blocksInBand_ = 0;
  int64_t rasterStarts_ = 0, bandsSent_ = 0, bandsSkipped_ = 0, bytes_ = 0;
};

}  // namespace inkband::host

#endif
