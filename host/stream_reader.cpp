/*
 * Turns a printer byte stream into a list of commands and per-page ink statistics, stopping at the
 * first malformed byte. DecodeStream runs a Decoder, whose Step takes one command at a time and
 * hands raster starts, skips and blocks to their own methods; these share the colour set, the slot
 * within the band and the band position. A colour set and a raster start must come before the
 * first raster block, and a band, once begun, must receive one block per plane before another kind
 * of command. StreamTally counts starts and bands from chunks cut anywhere, without judging the
 * stream.
 */
#include <inkband/host/stream_reader.h>

#include <algorithm>
#include <cstdio>

namespace inkband::host {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kParen = 0x28;
constexpr uint8_t kFormFeedByte = 0x0C;
// Also divides the control bytes of a line record: values below it introduce literals, values
// above it repeats.
constexpr uint8_t kRecordEnd = 0x80;

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Printable letters appear as themselves, others in hex so that a message stays readable: 0x62
// gives "ESC ( b", 0x07 gives "ESC ( 0x07".
std::string CommandName(uint8_t letter) {
  if (letter >= 0x21 && letter < 0x7F) return std::string("ESC ( ") + static_cast<char>(letter);
  return "ESC ( " + Hex(letter);
}

// Order counts as well as content: C M Y passes, Y M C does not. The four sizes match the lengths
// Step admits for ESC ( L.
bool ValidColourSet(std::span<const uint8_t> letters) {
  static constexpr uint8_t kK[] = {'K'};
  static constexpr uint8_t kCmy[] = {'C', 'M', 'Y'};
  static constexpr uint8_t kCmyk[] = {'C', 'M', 'Y', 'K'};
  static constexpr uint8_t kSix[] = {'C', 'M', 'Y', 0xC3, 0xCD, 0xD9};
  for (std::span<const uint8_t> valid : {std::span<const uint8_t>(kK), std::span<const uint8_t>(kCmy),
                                         std::span<const uint8_t>(kCmyk), std::span<const uint8_t>(kSix)}) {
    if (std::ranges::equal(letters, valid)) return true;
  }
  return false;
}

std::string LetterList(std::span<const uint8_t> letters) {
  std::string text;
  for (uint8_t letter : letters) {
    if (!text.empty()) text += ' ';
    text += PlaneName(letter);
  }
  return text;
}

// Holds a view of the input and a reference to the options, so both must outlive it. Run moves the
// result out, so a Decoder serves for one run.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> in, const StreamOptions &options) : in_(in), options_(options) {}

  DecodedStream Run() {
    size_t pos = 0;
    while (pos < in_.size() && Step(pos)) {
    }
    // End-of-stream checks apply only if no command has failed, so the first fault is the one
    // reported. The two below exclude each other, as a page set-up inside a band is refused.
    if (!out_.fault && slot_ > 0) {
      Fault(in_.size(), "ESC ( F", bandOffset_,
            "the stream ends inside a band: " + std::to_string(slot_) + " of " +
                std::to_string(letters_.size()) + " raster blocks");
    }
    if (!out_.fault && pageSetupAt_) {
      Fault(*pageSetupAt_, "ESC ( b", *pageSetupAt_, "the stream ends after the page set-up, before its raster start");
    }
    if (!out_.pages.empty()) {
      // Set after a fault too, so a partly read page still says how far it got; only a page
      // without a fault is handed to pageDone.
      out_.pages.back().bandsEnd = position_;
      if (!out_.fault) PageDone();
    }
    return std::move(out_);
  }

 private:
  // Returns false so that callers can record the fault and stop Run's loop in one statement. `at`
  // is where reading failed, commandOffset where the command, or the unfinished band, began.
  bool Fault(size_t at, std::string command, size_t commandOffset, std::string message) {
    out_.fault = StreamFault{at, std::move(command), std::move(message), commandOffset};
    return false;
  }

  // With a callback, a page's lines can be had only during the call, as they are dropped
  // afterwards to save memory; without one they stay in the result.
  void PageDone() {
    if (!options_.pageDone) return;
    options_.pageDone(out_.pages.back());
    out_.pages.back().planes.clear();
  }

  void Add(CommandKind kind, size_t offset, size_t length, int value = 0, int slot = 0,
           std::vector<uint8_t> letters = {}) {
    out_.commands.push_back(StreamCommand{kind, offset, length, value, std::move(letters), slot});
  }

  // Decodes one command at pos and moves pos past it; false at a fault.
  bool Step(size_t &pos) {
    const size_t n = in_.size();
    const uint8_t first = in_[pos];
    // Whatever follows a page set-up clears the mark, so it survives to the end of Run only if the
    // set-up was the last command.
    pageSetupAt_.reset();
    if (first == kFormFeedByte) {
      if (slot_ > 0) return MidBand(pos, "form feed");
      Add(CommandKind::FormFeed, pos, 1);
      pos += 1;
      return true;
    }
    if (first != kEsc) return Fault(pos, "byte " + Hex(first), pos, "byte outside any command");
    // An ESC that is the very last byte passes here and is reported as truncated below.
    if (pos + 1 < n && in_[pos + 1] != kParen) {
      return Fault(pos, "ESC", pos, "ESC followed by " + Hex(in_[pos + 1]) + " instead of '('");
    }
    if (n - pos < 5) {
      std::string name = n - pos >= 3 ? CommandName(in_[pos + 2]) : "ESC";
      return Fault(pos, name, pos, "truncated command: " + std::to_string(n - pos) + " of at least 5 bytes");
    }
    const uint8_t letter = in_[pos + 2];
    const std::string name = CommandName(letter);
    // Low byte first: 2C 01 means 300. The count in ESC ( e is the other way round.
    const size_t length = in_[pos + 3] | (in_[pos + 4] << 8);
    int wanted = -1;  // the one parameter length the command allows, -1 for several
    switch (letter) {
      case 'b':
      case 'I':
      case 'J':
        wanted = 1;
        break;
      case 'e':
        wanted = 2;
        break;
      case 'L':
        if (length != 1 && length != 3 && length != 4 && length != 6) {
          return Fault(pos, name, pos,
                       "parameter length " + std::to_string(length) + ", expected 1, 3, 4 or 6");
        }
        break;
      case 'F':
        break;
      default:
        return Fault(pos, name, pos, "unknown command");
    }
    if (wanted >= 0 && length != static_cast<size_t>(wanted)) {
      return Fault(pos, name, pos,
                   "parameter length " + std::to_string(length) + ", expected " + std::to_string(wanted));
    }
    // The five header bytes are known to be present, so the subtraction cannot wrap below zero.
    if (n - pos - 5 < length) {
      return Fault(pos, name, pos,
                   "truncated command: " + std::to_string(length) + " parameter bytes announced, " +
                       std::to_string(n - pos - 5) + " left");
    }
    const std::span<const uint8_t> param = in_.subspan(pos + 5, length);
    // Refusing all but raster blocks here keeps letters_ unchanged during a band, which is why
    // slot_ is a valid index into it in Records.
    if (letter != 'F' && slot_ > 0) return MidBand(pos, name);
    switch (letter) {
      case 'b':
        Add(CommandKind::PageSetup, pos, 6, param[0]);
        pageSetupAt_ = pos;
        pos += 6;
        return true;
      case 'I':
        return RasterStart(pos);
      // RasterStart consumes the ESC ( J that belongs to it, so one met here stands alone.
      case 'J':
        return Fault(pos, name, pos, "ESC ( J without ESC ( I in front of it");
      case 'L':
        if (!ValidColourSet(param)) {
          return Fault(pos, name, pos,
                       "colour set names " + LetterList(param) +
                           "; expected K, C M Y, C M Y K or C M Y C' M' Y'");
        }
        // Stays in force across later raster starts and pages until another colour set replaces
        // it.
        letters_.assign(param.begin(), param.end());
        Add(CommandKind::ColourSet, pos, 5 + length, static_cast<int>(length), 0, letters_);
        pos += 5 + length;
        return true;
      case 'e':
        return Skip(pos, param);
      default:
        return Block(pos, param);
    }
  }

  bool MidBand(size_t pos, const std::string &name) {
    return Fault(pos, name, pos,
                 name + " inside a band: only " + std::to_string(slot_) + " of " +
                     std::to_string(letters_.size()) + " raster blocks were sent");
  }

  bool RasterStart(size_t &pos) {
    const size_t n = in_.size();
    const size_t j = pos + 6;
    // The bytes after ESC ( I, as far as the stream goes, begin ESC ( J.
    constexpr uint8_t kJHead[] = {kEsc, kParen, 'J'};
    // Comparing only the bytes that exist lets a stream cut off inside ESC ( J be reported as
    // truncated rather than as the wrong command.
    const size_t present = std::min<size_t>(3, n - j);
    if (!std::equal(kJHead, kJHead + present, in_.begin() + static_cast<ptrdiff_t>(j))) {
      return Fault(pos, "ESC ( I", pos, "ESC ( I not followed by ESC ( J");
    }
    if (n - j >= 5 && (in_[j + 3] | (in_[j + 4] << 8)) != 1) {
      return Fault(j, "ESC ( J", j, "parameter length " + std::to_string(in_[j + 3] | (in_[j + 4] << 8)) + ", expected 1");
    }
    if (n - pos < 12) {
      return Fault(pos, "ESC ( I", pos,
                   "truncated raster start: " + std::to_string(n - pos) + " of 12 bytes (ESC ( I, then ESC ( J)");
    }
    const int linesPerBand = in_[j + 5];
    Add(CommandKind::RasterStart, pos, 12, linesPerBand);
    linesPerBand_ = linesPerBand;
    // The first start must open a page whatever the option says, since skips and blocks need one.
    // Without the option, later starts only mark the current band position, and counting goes on.
    if (out_.pages.empty() || options_.rasterStartBeginsPage) {
      if (!out_.pages.empty()) {
        // The old page is closed before emplace_back, while back() still refers to it and
        // position_ still holds its count.
        out_.pages.back().bandsEnd = position_;
        PageDone();
      }
      out_.pages.emplace_back();
      out_.pages.back().linesPerBand = linesPerBand;
      position_ = 0;
    } else {
      out_.pages.back().sectionMarks.push_back(position_);
    }
    pos += 12;
    return true;
  }

  bool Skip(size_t &pos, std::span<const uint8_t> param) {
    // High byte first: 01 02 skips 258 bands. With bit 15 refused, the largest skip is 32767.
    const int bands = (param[0] << 8) | param[1];
    if (bands == 0) return Fault(pos, "ESC ( e", pos, "skip of 0 bands");
    if (bands & 0x8000) return Fault(pos, "ESC ( e", pos, "skip count " + std::to_string(bands) + " has bit 15 set");
    if (out_.pages.empty()) return Fault(pos, "ESC ( e", pos, "raster skip before any raster start");
    Add(CommandKind::Skip, pos, 7, bands);
    position_ += bands;
    out_.pages.back().bandsSkipped += bands;
    pos += 7;
    return true;
  }

  bool Block(size_t &pos, std::span<const uint8_t> param) {
    if (out_.pages.empty()) return Fault(pos, "ESC ( F", pos, "raster block before any raster start");
    if (letters_.empty()) return Fault(pos, "ESC ( F", pos, "raster block before any colour set");
    // A band's first block notes where the band began, for the fault at the end of the stream, and
    // lists its colour set once per page. A set that is announced but never used is not listed.
    if (slot_ == 0) {
      bandOffset_ = pos;
      std::vector<std::vector<uint8_t>> &sets = out_.pages.back().colourSets;
      if (std::ranges::find(sets, letters_) == sets.end()) sets.push_back(letters_);
    }
    // An empty block is a plane without ink in this band: it fills its slot but has no line
    // records to decode.
    if (!param.empty() && !Records(pos, param)) return false;
    Add(CommandKind::RasterBlock, pos, 5 + param.size(), static_cast<int>(param.size()), slot_);
    pos += 5 + param.size();
    // The position moves only when the last plane has arrived. With C M Y, the third block brings
    // slot_ back to 0 and counts one band.
    if (++slot_ == static_cast<int>(letters_.size())) {
      slot_ = 0;
      ++position_;
      ++out_.pages.back().bandsSent;
    }
    return true;
  }

  // Decodes the line records of a non-empty block whose parameters start at
  // stream offset blockPos + 5.
  bool Records(size_t blockPos, std::span<const uint8_t> block) {
    const size_t base = blockPos + 5;
    const size_t end = block.size();
    const uint8_t letter = letters_[slot_];
    DecodedPage &page = out_.pages.back();
    // Turns an offset within the block into one within the stream, while the command offset stays
    // at the block's ESC.
    auto fault = [&](size_t at, std::string message) {
      return Fault(base + at, "ESC ( F", blockPos,
                   "raster block for plane " + PlaneName(letter) + ": " + std::move(message));
    };
    size_t q = 0;
    int record = 0;
    std::vector<uint8_t> line;
    while (q < end) {
      // Tested before another record is read, so surplus bytes are reported as excess length, not
      // as a bad record.
      if (record == linesPerBand_) {
        return fault(q, "block length " + std::to_string(end) + " runs past its " +
                            std::to_string(linesPerBand_) + " line records");
      }
      // A record is 00, then literals and repeats, then 80. For example 00 02 12 34 56 FE 07 80
      // holds three literal bytes and 07 three times: length 6, top 7.
      if (block[q] != 0x00) return fault(q, "line record " + std::to_string(record + 1) + " does not start with 00");
      ++q;
      line.clear();
      size_t length = 0;
      int top = 0;
      bool codes = false;
      for (;;) {
        if (q >= end) return fault(q, "line record " + std::to_string(record + 1) + " runs past the end of the block");
        const uint8_t control = block[q];
        if (control == kRecordEnd) {
          ++q;
          break;
        }
        codes = true;
        if (control < kRecordEnd) {
          // Controls 00 to 7F announce 1 to 128 literal bytes.
          const size_t count = control + 1u;
          if (end - q - 1 < count) {
            return fault(q, "literal of " + std::to_string(count) + " bytes runs past the end of the block");
          }
          // Each byte is taken as two four-bit values, and top keeps the largest seen in the line.
          for (size_t i = q + 1; i < q + 1 + count; ++i) top = std::max({top, block[i] >> 4, block[i] & 0x0F});
          if (options_.keepLines) line.insert(line.end(), block.begin() + q + 1, block.begin() + q + 1 + count);
          length += count;
          q += 1 + count;
        } else {
          if (end - q < 2) return fault(q, "repeat runs past the end of the block");
          top = std::max({top, block[q + 1] >> 4, block[q + 1] & 0x0F});
          if (options_.keepLines) line.insert(line.end(), 257u - control, block[q + 1]);
          // Controls 81 to FF repeat the next byte 128 down to 2 times.
          length += 257u - control;
          q += 2;
        }
      }
      // A record with no codes is a blank line and leaves no trace in the statistics. One whose
      // codes hold only zero bytes still counts as a line.
      if (codes) {
        const int64_t number = position_ * linesPerBand_ + record;
        PlaneInk &ink = page.ink[letter];
        ++ink.lines;
        if (ink.first < 0) ink.first = number;
        ink.last = number;
        ink.widest = std::max(ink.widest, length);
        ink.top = std::max(ink.top, top);
        if (options_.keepLines) page.planes[letter][number] = line;
      }
      ++record;
    }
    // The loop catches too many records; this catches too few, with the fault placed at the
    // block's end.
    if (record != linesPerBand_) {
      return fault(end, "block holds " + std::to_string(record) + " line records, expected " +
                            std::to_string(linesPerBand_));
    }
    return true;
  }

  std::span<const uint8_t> in_;
  const StreamOptions &options_;
  DecodedStream out_;
  std::vector<uint8_t> letters_;  // the colour set in force
  int slot_ = 0;                  // raster blocks already read of the band in progress
  size_t bandOffset_ = 0;         // first byte of the band in progress
  int64_t position_ = 0;          // band position on the current page
  int linesPerBand_ = 0;
  std::optional<size_t> pageSetupAt_;  // the page set-up just read, until the next command
};

}  // namespace

// Malformed input is reported in the result's fault, beside the commands and pages decoded before
// it.
DecodedStream DecodeStream(std::span<const uint8_t> bytes, const StreamOptions &options) {
  return Decoder(bytes, options).Run();
}

// True when a raster start without a page set-up directly before it is followed by a colour set,
// skip or block. Set-up, start, block, start, block gives true; with a set-up before the second
// start too, false.
bool LooksContinuous(std::span<const StreamCommand> commands) {
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].kind != CommandKind::RasterStart) continue;
    if (i > 0 && commands[i - 1].kind == CommandKind::PageSetup) continue;
    for (size_t j = i + 1; j < commands.size() && commands[j].kind != CommandKind::RasterStart; ++j) {
      const CommandKind kind = commands[j].kind;
      if (kind == CommandKind::RasterBlock || kind == CommandKind::Skip || kind == CommandKind::ColourSet) {
        return true;
      }
      // What follows a new page set-up belongs to the next start, so it says nothing about this
      // one.
      if (kind == CommandKind::PageSetup) break;
    }
  }
  return false;
}

// The primed letters are the plain ones with the top bit set: 0x43 is C, 0xC3 is C'.
std::string PlaneName(uint8_t letter) {
  switch (letter) {
    case 'K':
    case 'C':
    case 'M':
    case 'Y':
      return std::string(1, static_cast<char>(letter));
    case 0xC3:
      return "C'";
    case 0xCD:
      return "M'";
    case 0xD9:
      return "Y'";
    default:
      return Hex(letter);
  }
}

// A command may be split between calls at any byte: the collected head and the bytes still to skip
// carry over to the next call.
void StreamTally::Feed(std::span<const uint8_t> bytes) {
  bytes_ += static_cast<int64_t>(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    if (skipBytes_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(skipBytes_, bytes.size() - i));
      skipBytes_ -= take;
      i += take;
      continue;
    }
    const uint8_t byte = bytes[i++];
    if (headSize_ == 0 && byte != kEsc) continue;  // form feed, or bytes the tally does not judge
    head_[headSize_++] = byte;
    if (headSize_ == 5) {
      const size_t length = head_[3] | (head_[4] << 8);
      // A raster block is counted as soon as its header is complete, and its data is skipped
      // unread. Other commands too long for head_ are skipped uncounted.
      if (head_[2] == 'F' || length > sizeof head_ - 5) {
        if (head_[2] == 'F') Command();
        skipBytes_ = length;
        headSize_ = 0;
        continue;
      }
      headWanted_ = 5 + length;
    }
    // Also completes a command without parameters at once, as headWanted_ is then 5.
    if (headSize_ >= 5 && headSize_ == headWanted_) {
      Command();
      headSize_ = 0;
    }
  }
}

void StreamTally::Command() {
  switch (head_[2]) {
    case 'I':
      ++rasterStarts_;
      break;
    case 'L':
      // The parameter length of ESC ( L is the number of planes, one byte for each, so the letters
      // need not be read. A new set starts the band's block count afresh.
      planesInSet_ = head_[3];
      blocksInBand_ = 0;
      break;
    case 'e':
      bandsSkipped_ += ((head_[5] << 8) | head_[6]) & 0x7FFF;
      break;
    case 'F':
      // Blocks before any colour set are ignored, since the size of a band is not yet known.
      if (planesInSet_ > 0 && ++blocksInBand_ == planesInSet_) {
        ++bandsSent_;
        blocksInBand_ = 0;
      }
      break;
    default:
      break;
  }
}

}  // namespace inkband::host
