// The inkband tool as a user meets it: run as a program, with its exit
// status, its messages and the files it leaves behind.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "make_jpeg.h"

namespace {

using namespace cli_test;

// Help counts as a success, so it must arrive on standard output with status 0 and leave standard
// error empty, whether asked for as "help print" or "print --help". Only a fragment of each text
// is matched, which leaves the rest of the wording free, but the version number is pinned here and
// has to change together with the tool's.
TEST_F(Cli, Help) {
  const struct {
    const char *args, *text;
  } cases[] = {{"--help", "Usage: inkband COMMAND"},       {"help", "Commands:"},
               {"help print", "Usage: inkband print"},     {"print --help", "--continuous"},
               {"modes --help", "Usage: inkband modes"},   {"inspect --help", "Continuous jobs"},
               {"help inspect", "--png FILE"},             {"--version", "inkband 1.0.0"}};
  for (const auto &c : cases) {
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, 0) << c.args;
    EXPECT_NE(result.out.find(c.text), std::string::npos) << c.args << ": " << result.out;
    EXPECT_EQ(result.err, "") << c.args;
  }
}

// Status 2 marks a fault in the command line; a file that cannot be used gives 1, as in
// UnusableInputs. Some messages rest on arithmetic: A3 is 297 mm wide, which at 1200 dpi makes
// about 14031 pixels, past the 11166 that the message allows.
TEST_F(Cli, WrongCommandLines) {
  const struct {
    std::string args, message;
  } cases[] = {
      {"frobnicate", "no command 'frobnicate'"},
      {"help frobnicate", "no command 'frobnicate'"},
      {"print --bogus", "unknown option '--bogus'"},
      {"print -x", "unknown option '-x'"},
      {"print --paper", "option '--paper' needs a value"},
      {"print --resolution 5", "--resolution takes a whole number from 72 to 2400, not '5'"},
      {"print --colour rgb", "--colour takes K, CMYK, CMY or six, not 'rgb'"},
      {"print --mode-code 5", "supported mode codes: 0, 7, 8, 16, 27, 28, 42, 50, 51, 54, 63, 68, 70, 71, 72, 160"},
      {"print --colour six --key-b 5", "supported mode codes for six: 51"},
      {"print --mode-code 27 --key-c 2", "mode-code 27 takes key-a 0, 1; key-b 5, 10; key-c 4; key-d 0, 1; key-e 0"},
      {"print --mode-code abc", "--mode-code takes a whole number"},
      {"print --paper A3 --resolution 1200 -o x.prn", "at most 11166 pixels per line"},
      {"print --paper 10xfoo", "--paper takes A3, A4"},
      {"print --pages 3-1", "runs backwards"},
      {"print --pages 2-", "--pages takes page numbers and ranges such as 1-3,5, not '2-'"},
      {"print --pages 1,,3", "not '1,,3'"},
      {"print --paper 8.5x11", "--paper 8.5x11 needs a unit: 8.5x11mm or 8.5x11in"},
      {"print --quiet=1", "option '--quiet' takes no value, not '1'"},
      {"print --cont=yes", "option '--continuous' takes no value, not 'yes'"},
      {"print --co K", "option '--co' is ambiguous: --colour, --continuous"},
      {"print --rotate sideways", "--rotate takes auto or none, not 'sideways'"},
      {"print --pages 2", "--pages applies to documents (PDF, TIFF) only, and no input is given"},
      {"print --pages 2 '" + kData + "/picture.png'", "--pages applies to documents (PDF, TIFF) only; " + kData +
                                                          "/picture.png is a PNG picture"},
      {"print --colour K --profile /usr/share/color/icc/ghostscript/default_cmyk.icc",
       "--profile /usr/share/color/icc/ghostscript/default_cmyk.icc: a CMYK output profile does not fit colour mode K"},
      {"inspect --png - x.prn", "--png takes a file name"},
      {"inspect --png '' x.prn", "--png needs a file name"},
      {"print -o ''", "--output needs a file name, or '-' for standard output"},
      {"print --profile ''", "--profile needs a file name"},
      {"print -o x.prn - -", "standard input ('-') can be read only once"},
      {"inspect --list=all x.prn", "option '--list' takes no value, not 'all'"},
      {"print --threads 0", "--threads takes a whole number from 1 to 256, not '0'"},
      {"inspect", "inspect needs a STREAM"},
      {"inspect a b", "inspect takes one STREAM"},
      {"modes extra", "modes takes no argument"},
  };
  // The arguments pass through a shell, so '' reaches the tool as an empty argument and quoted
  // paths may hold blanks.
  for (const auto &c : cases) {
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, 2) << c.args;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
    // The message and its hint share one line, so a hint put on a line of its own fails here.
    EXPECT_EQ(Lines(result.err), 1) << c.args << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.args;
  }
  // Some of the cases name x.prn as output, yet nothing may have been created. The check has to
  // stand before the copies below, which put files into the same directory.
  EXPECT_EQ(Files(), std::vector<std::string>{});
  EXPECT_EQ(Run("").status, 2);
  // A message with a hint of its own gets no second one.
  const Result mode = Run("print --mode-code 5");
  // The newline in the expected text proves that this hint ends the message; the next check proves
  // that the general one is not added elsewhere.
  EXPECT_NE(mode.err.find("(see 'inkband modes')\n"), std::string::npos) << mode.err;
  EXPECT_EQ(mode.err.find("see 'inkband help"), std::string::npos) << mode.err;
  // Neither an input nor the output profile may become the output.
  fs::copy_file(kData + "/picture.png", dir_ / "mine.png");
  // The profile is copied so that the tool can be asked to overwrite it without touching the
  // installed one. copy_file throws if the Ghostscript profile is not installed.
  fs::copy_file("/usr/share/color/icc/ghostscript/default_cmyk.icc", dir_ / "mine.icc");
  // Input and output are spelt differently, "mine.png" against "./mine.png", so comparing the two
  // arguments as text would not notice that they are one file.
  const struct {
    const char *args, *file;
  } reused[] = {{"-o mine.png ./mine.png", "mine.png"}, {"--profile mine.icc -o ./mine.icc mine.png", "mine.icc"}};
  for (const auto &c : reused) {
    // Read before the run, since a refusal that comes after the file was truncated would still
    // give the right status and message.
    const std::string before = Slurp(dir_ / c.file);
    const Result same = Run(kSmall + c.args);
    EXPECT_EQ(same.status, 2) << c.args;
    EXPECT_NE(same.err.find(std::string("is also an input")), std::string::npos) << c.args << ": " << same.err;
    EXPECT_EQ(Slurp(dir_ / c.file), before) << c.args;
  }
}

// Declared ahead because UnusableInputs calls it, while its definition stands further down beside
// WriteTiff.
void WriteJpeg(const fs::path &path, int width, int height);

// The command lines are right here but the files are not, hence status 1. Each message must begin
// with the program's name and the file's, fill one line, and leave no output file.
TEST_F(Cli, UnusableInputs) {
  fs::create_directory(dir_ / "folder");
  Spit(dir_ / "picture.gif", "GIF89a\x01\x00\x01\x00");
  Spit(dir_ / "empty.png", "");
  // The eight signature bytes are genuine, so the format is recognised as PNG and the failure has
  // to come from decoding. The broken JPEG, PDF and PNM files likewise begin as their formats do;
  // only picture.gif and empty.png fail before that.
  Spit(dir_ / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage that is not a PNG stream");
  Spit(dir_ / "broken.jpg", "\xFF\xD8\xFF\xE0 not really");
  Spit(dir_ / "broken.pdf", "%PDF-1.4\nnot a document\n");
  // The header promises 10 x 10 pixels of three bytes, 300 in all, and "short" supplies 5; the
  // expected message quotes both numbers.
  Spit(dir_ / "broken.pnm", "P6\n10 10\n255\nshort");
  WriteJpeg(dir_ / "whole.jpg", 400, 300);
  const std::string jpeg = Slurp(dir_ / "whole.jpg");
  // Half the file still has its headers, so it opens well and fails only while the picture is
  // being drawn. That is why its message begins with "printing", and why it tests that an output
  // already under way is dropped.
  Spit(dir_ / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  const struct {
    const char *input, *message;
  } cases[] = {
      {"missing.png", "missing.png: No such file or directory"},
      {"folder", "folder: Is a directory"},
      {"picture.gif", "picture.gif: unsupported input format (GIF); supported are PNG, JPEG, TIFF, PNM"},
      {"empty.png", "empty.png: empty file"},
      {"broken.png", "broken.png: PNG: "},
      {"broken.jpg", "broken.jpg: JPEG: "},
      {"cut.jpg", "printing cut.jpg: JPEG: Premature end of JPEG file"},
      {"broken.pdf", "broken.pdf: PDF: "},
      {"broken.pnm",
       "broken.pnm: PNM: the file is too short: its header announces 10 x 10 pixels in 300 bytes, and 5 bytes follow it"},
  };
  for (const auto &c : cases) {
    const Result result = Run(kSmall + "-o out.prn " + c.input);
    EXPECT_EQ(result.status, 1) << c.input;
    EXPECT_NE(result.err.find(std::string("inkband: ") + c.message), std::string::npos) << c.input << ": " << result.err;
    EXPECT_EQ(Lines(result.err), 1) << c.input << ": " << result.err;
    // Checked in each round, as all cases share the name out.prn and a file left by one would be
    // blamed on the next.
    EXPECT_FALSE(fs::exists(dir_ / "out.prn")) << c.input;
  }
}

// Covers three moments of failure: the place does not exist, the name is a directory, and the
// write itself fails. Linux's /dev/full accepts being opened and then refuses each write for lack
// of space. No input is named, so the built-in test page is printed.
TEST_F(Cli, UnwritableOutputLeavesNothingBehind) {
  fs::create_directory(dir_ / "folder");
  const struct {
    const char *output, *message;
  } cases[] = {
      {"nowhere/out.prn", "nowhere/out.prn: No such file or directory"},
      {"folder", "folder: is a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const auto &c : cases) {
    const Result result = Run(kSmall + "-o " + c.output);
    EXPECT_EQ(result.status, 1) << c.output;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.output << ": " << result.err;
    EXPECT_EQ(Lines(result.err), 1) << c.output << ": " << result.err;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"folder"});

  // A write that fails halfway (here at a file size limit, as on a full
  // disk) keeps the old file and leaves no temporary one.
  Spit(dir_ / "out.prn", "old contents");
  // ulimit -f counts blocks of 512 or 1024 bytes depending on the shell, so 8 allows 4 or 8 KB,
  // and the stream must be larger than that. At the limit the system also sends SIGXFSZ, which
  // ends a process by default; the message can appear only if the tool outlives that signal.
  const Result result = Run(kSmall + "-o out.prn", "ulimit -f 8 &&");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("out.prn was left untouched"), std::string::npos) << result.err;
  EXPECT_EQ(Slurp(dir_ / "out.prn"), "old contents");
  // Any temporary file would show up in this list, whatever its name.
  EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "out.prn"}));
}

// Small pictures of every format, written with the formats' own libraries.
void WriteJpeg(const fs::path &path, int width, int height) {
  std::vector<uint8_t> samples;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red rises from left to right and green from top to bottom over a constant blue. The
      // division keeps both below 255: at width 40 the last column gets 39 * 255 / 40 = 248.
      samples.insert(samples.end(), {static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height), 40});
    }
  }
  // The qualified name reaches the helper of make_jpeg.h; without it the call would look to this
  // function, which has the same name.
  inkband::test::WriteJpeg(path, {.width = width, .height = height, .quality = 75}, samples);
}

// The first page is RGB and later ones are grey, so a reader that carries the first page's layout
// over to the next goes wrong.
void WriteTiff(const fs::path &path, int width, int height, int pages) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  // TIFF tags belong to the current page's directory, so all of them are set anew for each page.
  for (int page = 0; page < pages; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page == 0 ? 3 : 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page == 0 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page forms a single strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    // The buffer must hold exactly one scanline: at width 30 that is 90 bytes on the first page
    // and 30 on the others.
    std::vector<uint8_t> row(width * (page == 0 ? 3 : 1));
    for (int y = 0; y < height; ++y) {
      // The pattern changes along the row and from row to row, wrapping at 256: byte 40 of row 0
      // is 280 & 0xFF = 24.
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i * 7 + y * 3) & 0xFF);
      TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Ends this page and starts an empty one. Without it the next round would set its tags on the
    // same page.
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

// Page count and ink of a stream as inspect reports them.
TEST_F(Cli, PrintsEveryInputFormat) {
  WriteJpeg(dir_ / "photo.jpg", 40, 30);
  WriteTiff(dir_ / "scan.tif", 30, 20, 2);
  // The largest value is 15 rather than 255, so the samples mean 0, 1/3, 2/3 and full white and
  // have to be scaled by the reader.
  Spit(dir_ / "grey.pgm", "P2\n4 2\n15\n0 5 10 15\n15 10 5 0\n");
  std::string ppm = "P6\n3 2\n255\n";
  // The length is given because the pixel has a zero byte in its middle; as a plain C string it
  // would end after one byte. Six of them fill the 3 x 2 picture.
  for (int i = 0; i < 6; ++i) ppm += std::string("\xFF\x00\x80", 3);
  Spit(dir_ / "two.ppm", ppm + ppm);  // two images in one file
  Spit(dir_ / "bits.pbm", "P1\n8 2\n1 0 1 0 1 0 1 0\n0 1 0 1 0 1 0 1\n");
  const struct {
    std::string input;
    int pages;
  } cases[] = {{kData + "/picture.png", 1}, {kData + "/document.pdf", 2}, {"photo.jpg", 1}, {"scan.tif", 2},
               {"grey.pgm", 1},             {"two.ppm", 2},              {"bits.pbm", 1}};
  // Each input is printed and then read back with inspect, so the page count is confirmed by the
  // stream as well as by the print summary.
  for (const auto &c : cases) {
    const Result print = Run(kSmall + "-o out.prn '" + c.input + "'");
    // Stops the test on failure, since out.prn could still hold the previous input's stream and
    // inspect would then report on that.
    ASSERT_EQ(print.status, 0) << c.input << ": " << print.err;
    // The blank after the word keeps "1 page" from matching "1 pages"; in inspect's output the
    // newline does the same.
    const std::string pages = std::to_string(c.pages) + (c.pages == 1 ? " page " : " pages ");
    EXPECT_NE(print.err.find("inkband: " + pages + "to out.prn"), std::string::npos) << print.err;
    EXPECT_NE(print.err.find("bands sent"), std::string::npos) << print.err;
    const Result inspect = Run("inspect out.prn");
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_NE(inspect.out.find(std::to_string(c.pages) + (c.pages == 1 ? " page\n" : " pages\n")), std::string::npos)
        << c.input << ": " << inspect.out;
    EXPECT_NE(inspect.out.find("lines with ink"), std::string::npos) << c.input << ": " << inspect.out;
    EXPECT_NE(inspect.out.find("stream valid"), std::string::npos);
  }
  const Result chosen = Run(kSmall + "--pages 2 -o out.prn '" + kData + "/document.pdf'");
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_NE(chosen.err.find("1 page to out.prn"), std::string::npos) << chosen.err;
  // The document has two pages, so page 5 selects nothing. This can be known only once the
  // document is open, yet it still counts as a command line fault with status 2.
  const Result none = Run(kSmall + "--pages 5 -o out.prn '" + kData + "/document.pdf'");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("--pages selects none"), std::string::npos) << none.err;
}

// Standard input and pipes print as the file they carry does, documents
// of several pages too (their pages are read again as they are drawn).
TEST_F(Cli, PrintsFromStandardInputAndPipes) {
  WriteTiff(dir_ / "scan.tif", 30, 20, 2);
  for (const std::string &input : {kData + "/document.pdf", kData + "/picture.png", dir_.string() + "/scan.tif"}) {
    SCOPED_TRACE(input);
    // Printed from the named file first, as the reference for the three other ways of feeding in
    // the same bytes.
    ASSERT_EQ(Run(kSmall + "-q -o file.prn '" + input + "'").status, 0);
    const std::string tool = "'" INKBAND_TOOL "' " + kSmall + "-q ";
    // The three ways are a pipe, a redirected file and a named pipe given by name. Pipes cannot be
    // rewound, while the redirected file can. The cat that fills the named pipe runs in the
    // background, because opening it for writing waits until a reader opens it too.
    for (const std::string &line : {"cat '" + input + "' | " + tool + "-o piped.prn -",
                                   tool + "-o piped.prn - <'" + input + "'",
                                   "mkfifo fifo && (cat '" + input + "' >fifo &) && " + tool + "-o piped.prn fifo"}) {
      // mkfifo fails if the name exists, and the previous document's round left one behind.
      fs::remove(dir_ / "fifo");
      const Result piped = Shell(line);
      ASSERT_EQ(piped.status, 0) << line << ": " << piped.err;
      // Byte for byte equality means that nothing in the stream may depend on how the input
      // arrived.
      EXPECT_EQ(Slurp(dir_ / "piped.prn"), Slurp(dir_ / "file.prn")) << line;
    }
  }
  // The message must say "standard input" where the command line only had "-".
  const Result junk = Shell("echo junk | '" INKBAND_TOOL "' print -o out.prn -");
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.err.find("inkband: standard input: unsupported input format"), std::string::npos) << junk.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.prn"));
}

TEST_F(Cli, StandardOutputAndQuiet) {
  const Result toFile = Run(kSmall + "--colour K -o file.prn");
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  // Without -o the stream goes to standard output; -q then has to leave standard error empty.
  const Result toStdout = Run(kSmall + "--colour K -q");
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(toStdout.err, "");
  EXPECT_EQ(toStdout.out, Slurp(dir_ / "file.prn"));
  const Result dash = Run(kSmall + "--colour K -q -o -");
  EXPECT_EQ(dash.out, toStdout.out);
  // Guards the comparisons above, which would also hold if all the outputs were empty.
  EXPECT_GT(toStdout.out.size(), 1000u);

  // A name of standard output (as /dev/stdout is) is written as standard
  // output, here appended to; a symbolic link's file gets the stream, and
  // both links stay.
  fs::create_symlink("/proc/self/fd/1", dir_ / "stdout");
  fs::create_symlink("target.prn", dir_ / "link.prn");
  Spit(dir_ / "appended.prn", "head");
  Spit(dir_ / "target.prn", "old");
  // The shell opens appended.prn for appending and the link leads to that descriptor. Truncating
  // the file or renaming another over it would lose "head".
  EXPECT_EQ(Run(kSmall + "--colour K -q -o stdout >>appended.prn").status, 0);
  EXPECT_EQ(Run(kSmall + "--colour K -q -o link.prn").status, 0);
  EXPECT_EQ(Slurp(dir_ / "appended.prn"), "head" + toStdout.out);
  EXPECT_EQ(Slurp(dir_ / "target.prn"), toStdout.out);
  // Renaming a finished file onto the link's own name would replace the link, so the tool has to
  // write to what the link leads to.
  EXPECT_TRUE(fs::is_symlink(dir_ / "stdout") && fs::is_symlink(dir_ / "link.prn"));

  // A file replaced keeps its permissions (here the link's file, kept private).
  fs::permissions(dir_ / "target.prn", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Run(kSmall + "--colour K -q -o link.prn").status, 0);
  // A newly made file would get its permissions from the umask; the old ones have to be carried
  // over when the contents are replaced.
  EXPECT_EQ(fs::status(dir_ / "target.prn").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// One picture and a two-page document give 3 pages and 3 form feeds. Read with --ordinary, the
// same stream counts 4 pages, since three form feeds part it into four.
TEST_F(Cli, ContinuousJobsReadAsOneStrip) {
  const Result print =
      Run(kSmall + "--continuous --colour six -o job.prn '" + kData + "/picture.png' '" + kData + "/document.pdf'");
  ASSERT_EQ(print.status, 0) << print.err;
  EXPECT_NE(print.err.find("3 pages in one continuous job"), std::string::npos) << print.err;
  const Result inspect = Run("inspect job.prn");
  EXPECT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("continuous job read as one strip"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("3 form feeds (section ends) at band"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("C' "), std::string::npos) << inspect.out;
  const Result pages = Run("inspect --ordinary job.prn");
  EXPECT_EQ(pages.status, 0);
  EXPECT_NE(pages.out.find("4 pages"), std::string::npos) << pages.out;
}

TEST_F(Cli, InspectListsPreviewsAndFindsFaults) {
  ASSERT_EQ(Run(kSmall + "-o page.prn").status, 0);
  const Result list = Run("inspect --list page.prn");
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char *text : {"ESC ( b       page set-up", "raster start, 8 lines per band, page 1 begins",
                           "colour set C M Y K", "ESC ( e       skip", "raster block K, band 0,", "stream valid"}) {
    EXPECT_NE(list.out.find(text), std::string::npos) << text;
  }

  ASSERT_EQ(Run(kSmall + "-o two.prn '" + kData + "/document.pdf'").status, 0);
  // With two pages the number goes before the extension, giving preview-1.png and preview-2.png;
  // the single page below keeps the name as given.
  const Result previews = Run("inspect --shrink 2 --png preview.png two.prn");
  EXPECT_EQ(previews.status, 0) << previews.err;
  EXPECT_TRUE(fs::exists(dir_ / "preview-1.png"));
  EXPECT_TRUE(fs::exists(dir_ / "preview-2.png"));
  // A PNG file starts with byte 0x89, and the letters follow at offsets 1 to 3.
  EXPECT_EQ(Slurp(dir_ / "preview-1.png").substr(1, 3), "PNG");
  EXPECT_EQ(Run("inspect --png one.png page.prn").status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "one.png"));

  // A damaged raster block: the fault names its byte and command, the
  // pages before it are still summarised.
  std::string stream = Slurp(dir_ / "two.prn");
  // The last raster block is chosen so that page 1 stays whole before it and can still be
  // summarised.
  const size_t block = stream.rfind(std::string("\x1B(F", 3));
  // Stops here if there is no such block, as the index below would then be meaningless.
  ASSERT_NE(block, std::string::npos);
  stream[block + 5] = 0x42;  // its first record no longer starts with 00
  Spit(dir_ / "damaged.prn", stream);
  const Result damaged = Run("inspect damaged.prn");
  EXPECT_EQ(damaged.status, 1);
  // Two bytes stand between the three of the command and its first record, hence the offset of 5:
  // a command at byte 1000 puts the fault at byte 1005.
  EXPECT_NE(damaged.err.find("damaged.prn: fault at byte " + std::to_string(block + 5) + " in ESC ( F (command at byte " +
                             std::to_string(block) + "): raster block for plane"),
            std::string::npos)
      << damaged.err;
  // The summary goes to standard output and the fault to standard error, so a faulty stream
  // produces both.
  EXPECT_NE(damaged.out.find("page 1:"), std::string::npos);
  EXPECT_EQ(Lines(damaged.err), 1);
  Spit(dir_ / "junk.prn", "hello");
  const Result junk = Run("inspect junk.prn");
  EXPECT_EQ(junk.status, 1);
  // The first letter of "hello" is 0x68, which begins no command.
  EXPECT_NE(junk.err.find("fault at byte 0 in byte 0x68"), std::string::npos) << junk.err;
  EXPECT_EQ(Run("inspect missing.prn").status, 1);

  // A faulty stream gets no preview; an empty one is no valid stream.
  const Result faulty = Run("inspect --png damaged.png damaged.prn");
  EXPECT_EQ(faulty.status, 1);
  EXPECT_NE(faulty.err.find("; no preview written"), std::string::npos) << faulty.err;
  // Both forms of the name are ruled out, the numbered one for several pages and the plain one for
  // a single page.
  EXPECT_FALSE(fs::exists(dir_ / "damaged-1.png") || fs::exists(dir_ / "damaged.png"));
  Spit(dir_ / "empty.prn", "");
  for (const char *args : {"inspect empty.prn", "inspect - <empty.prn"}) {
    const Result empty = Run(args);
    EXPECT_EQ(empty.status, 1) << args;
    EXPECT_NE(empty.err.find(": empty stream"), std::string::npos) << args << ": " << empty.err;
    EXPECT_EQ(empty.out.find("stream valid"), std::string::npos) << args;
  }
}

// A stream from a pipe is read as a file is; a preview that cannot be made
// where it is asked for stops inspect before the stream is read.
TEST_F(Cli, InspectReadsPipesAndChecksPreviewPlaces) {
  // The names hold blanks on purpose and are therefore quoted for the shell.
  ASSERT_EQ(Run(kSmall + "--colour CMY -o 'a page.prn'").status, 0);
  const Result piped = Shell("cat 'a page.prn' | '" INKBAND_TOOL "' inspect --png 'a preview.png' -");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("standard input: " + std::to_string(fs::file_size(dir_ / "a page.prn")) + " bytes"),
            std::string::npos)
      << piped.out;
  // The expected text spans two lines, so the ink figures must follow the colour set directly and
  // begin with C, with no K among the colours.
  EXPECT_NE(piped.out.find("colour set C M Y\n  lines with ink (largest value): C "), std::string::npos) << piped.out;
  EXPECT_EQ(Slurp(dir_ / "a preview.png").substr(1, 3), "PNG");
  // The preview already exists from the run before: replacing an old preview is allowed.
  EXPECT_EQ(Run("inspect --png 'a preview.png' 'a page.prn'").status, 0);

  const Result nowhere = Run("inspect --png missing/p.png 'a page.prn'");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "inkband: missing/p.png: No such file or directory\n");
  // Empty output shows that the run stopped before any summary was written.
  EXPECT_EQ(nowhere.out, "");
}

// inspect never writes a preview over the stream it reads, however the
// stream is named, and leaves no half-written preview.
TEST_F(Cli, InspectKeepsItsStream) {
  ASSERT_EQ(Run(kSmall + "-o page.prn").status, 0);
  const std::string stream = Slurp(dir_ / "page.prn");
  fs::create_symlink("page.prn", dir_ / "link.png");
  // A hard link is a second name for the same file with no link to follow, so even fully resolved
  // paths differ and the files themselves have to be compared.
  fs::create_hard_link(dir_ / "page.prn", dir_ / "hard.png");
  // In the last case the stream comes through standard input, so its name never reaches the tool
  // as a STREAM argument and the open descriptor has to be compared with the preview's file.
  for (const char *args : {"inspect --png page.prn page.prn", "inspect --png ./page.prn page.prn",
                           "inspect --png link.png page.prn", "inspect --png hard.png page.prn",
                           "inspect -q --png page.prn - <page.prn"}) {
    const Result result = Run(args);
    EXPECT_EQ(result.status, 2) << args;
    EXPECT_NE(result.err.find("is also"), std::string::npos) << args << ": " << result.err;
    EXPECT_EQ(Slurp(dir_ / "page.prn"), stream) << args;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"hard.png", "link.png", "page.prn"}));
  // A preview that cannot be written in full (here at a file size limit)
  // leaves no file behind.
  const Result limited = Run("inspect --png big.png page.prn", "ulimit -f 1 &&");
  // The limit is one block, at most 1024 bytes, which the preview must exceed for this to fail.
  EXPECT_EQ(limited.status, 1);
  EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"hard.png", "link.png", "page.prn"}));
}

TEST_F(Cli, ModesListsTheSupportedCombinations) {
  const Result all = Run("modes");
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("151 supported combinations"), std::string::npos);
  // The sum keeps the 151 table rows apart from the 6 other lines; with --colour six it is 4 rows
  // and 2 others. A new combination changes the first sum and the number in the text above.
  EXPECT_EQ(Lines(all.out), 1 + 151 + 1 + 4);
  // The blanks are matched too, so a change of column widths fails here.
  EXPECT_NE(all.out.find("       51     0     0     4     0     0  six    C M Y C' M' Y'   8 8 8"), std::string::npos)
      << all.out;
  const Result six = Run("modes --colour six");
  EXPECT_EQ(Lines(six.out), 1 + 4 + 1);
}

// The README's first command: the built-in test page, A4 at 600 dpi.
TEST_F(Cli, TestPageAtTheDefaults) {
  const Result print = Run("print -o testpage.prn");
  ASSERT_EQ(print.status, 0) << print.err;
  // The pixel counts are rounded to the nearest: 210 mm / 25.4 * 600 = 4960.6 gives 4961, and 297
  // mm gives 7015.7, so 7016.
  EXPECT_NE(print.err.find("A4 (210 x 297 mm) at 600 dpi, 4961 x 7016 pixels, CMYK"), std::string::npos) << print.err;
  const Result inspect = Run("inspect testpage.prn");
  EXPECT_EQ(inspect.status, 0) << inspect.err;
  // The summary's figures are the stream's.
  std::smatch said, read;
  // The matches point into print.err and inspect.out, so both strings must live on unchanged while
  // the groups are read. The groups are bands sent, bands skipped and bytes written.
  ASSERT_TRUE(std::regex_search(print.err, said, std::regex("(\\d+) bands sent, (\\d+) skipped.*out: (\\d+) bytes")));
  ASSERT_TRUE(std::regex_search(inspect.out, read, std::regex("\\((\\d+) sent, (\\d+) skipped\\)")));
  EXPECT_EQ(said[1], read[1]);
  EXPECT_EQ(said[2], read[2]);
  EXPECT_EQ(std::stoll(said[3]), static_cast<long long>(fs::file_size(dir_ / "testpage.prn")));
  EXPECT_GT(std::stoll(said[2]), 5) << "the blank gap is sent as a skip";
  // 2481 bytes hold 4961 pixels at two to a byte, with the odd last one rounded up.
  EXPECT_NE(inspect.out.find("widest line 2481 bytes"), std::string::npos) << inspect.out;
  EXPECT_EQ(Files(), std::vector<std::string>{"testpage.prn"});
}

}  // namespace
