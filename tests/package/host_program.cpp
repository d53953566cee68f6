// A program on the installed host library: the built-in test page printed
// in CMYK into memory, then read back with the stream reader. Built outside
// the source tree against an installed inkband. Exit status 0 when the
// stream decodes to one page with ink on all four planes.
#include <inkband/host/page_printer.h>
#include <inkband/host/print_modes.h>
#include <inkband/host/stream_reader.h>
#include <inkband/host/test_page.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <vector>

int main() {
  using namespace inkband::host;
  try {
    constexpr int32_t kWidth = 600, kHeight = 800;  // 4 x 5.3 inches at 150 dpi
    std::vector<uint8_t> stream;
    PagePrinter printer(PreferredMode(ColourMode::Cmyk), false, kWidth,
                        [&](std::span<const uint8_t> chunk) { stream.insert(stream.end(), chunk.begin(), chunk.end()); });
    TestPage page(kWidth, kHeight, 150, "INSTALLED");
    printer.Print(page, kHeight);
    printer.Finish();

    const DecodedStream decoded = DecodeStream(stream);
    if (decoded.fault) {
      std::fprintf(stderr, "host_program: the stream is faulty at byte %zu: %s\n", decoded.fault->offset,
                   decoded.fault->message.c_str());
      return 1;
    }
    if (decoded.pages.size() != 1 || decoded.pages[0].planes.size() != 4) {
      std::fprintf(stderr, "host_program: %zu pages, expected one with four inked planes\n", decoded.pages.size());
      return 1;
    }
    std::printf("host_program: the test page through the installed host library, %zu bytes\n", stream.size());
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "host_program: %s\n", error.what());
    return 1;
  }
}
