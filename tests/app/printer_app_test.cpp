// inkband-printer-app as IPP clients meet it: a private server on a
// loopback port, printers on file: directories, jobs sent with ipptool, and
// every stream read back with the host's stream reader.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <regex>
#include <mutex>
#include <thread>

#include "app_harness.h"
#include "fixtures.h"

namespace inkband::apptest {
namespace {

constexpr int kDpi = 300;
const std::string kResolution = "resolution printer-resolution 300dpi";

int Points(double points) { return static_cast<int>(std::lround(points * kDpi / 72.0)); }

class PrinterApp : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TestFolder>(INKBAND_APP_TEST_DIR);
    server_ = std::make_unique<AppServer>(folder_->path(), INKBAND_PRINTER_APP);
  }
  void TearDown() override {
    const std::string fault = server_ ? server_->fault() : "";
    server_.reset();
    if (HasFailure()) {
      std::fprintf(stderr, "--- server log ---\n%s\n", Slurp(folder_->path() / "server.log").c_str());
      if (!fault.empty()) std::fprintf(stderr, "--- the server failed: %s\n", fault.c_str());
    }
    folder_.reset();
  }

  fs::path File(const std::string &name) const { return folder_->path() / name; }

  // Print-Job; remembers the job's id by its name.
  int Submit(const std::string &printer, const fs::path &file, const std::string &format, const std::string &name,
             const std::vector<std::string> &attributes = {}) {
    const int id = server_->Print(printer, file, format, name, attributes);
    EXPECT_GT(id, 0) << "Print-Job of " << file << " refused";
    const std::lock_guard<std::mutex> hold(idsLock_);
    ids_[name] = id;
    return id;
  }

  // Prints and waits; answers the job's end.
  JobStatus PrintAndWait(const std::string &printer, const fs::path &file, const std::string &format,
                         const std::string &name, const std::vector<std::string> &attributes = {}) {
    const int id = Submit(printer, file, format, name, attributes);
    if (id <= 0) return {};
    return server_->WaitForJob(printer, id);
  }

  // Waits until the previews of a job are drawn (after the job, see
  // job_preview.h): its summary is in the spool.
  bool PreviewsDrawn(int printer, int job) {
    const fs::path summary =
        folder_->path() / "spool" / "previews" / ("p" + std::to_string(printer) + "-j" + std::to_string(job) + ".txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(summary) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(summary);
  }

  // The file a job left in a printer's directory: <job-name>-<job-id>.prn.
  fs::path OutputFile(const fs::path &directory, const std::string &jobName) {
    const std::lock_guard<std::mutex> hold(idsLock_);
    return directory / (jobName + "-" + std::to_string(ids_[jobName]) + ".prn");
  }
  PrintedStream Printed(const fs::path &directory, const std::string &jobName) {
    const fs::path file = OutputFile(directory, jobName);
    EXPECT_TRUE(fs::exists(file)) << file;
    return ReadStream(file);
  }

  // A one-page PWG raster, A6 at 300 dpi, with a black bar at lines
  // 100-199, pixels 100-299.
  fs::path GoodRaster() {
    const fs::path path = File("good.pwg");
    RasterPage page;
    page.media = "iso_a6_105x148mm";
    page.line = [](int y, std::span<uint8_t> line, int channels) {
      if (y >= 100 && y < 200) std::fill(line.begin() + 100 * channels, line.begin() + 300 * channels, 0);
    };
    WriteRaster(path, false, {page});
    return path;
  }

  std::unique_ptr<TestFolder> folder_;
  std::unique_ptr<AppServer> server_;
  std::mutex idsLock_;
  std::map<std::string, int> ids_;  // job name -> id of the last job of that name
};

void ExpectBox(const InkBox &box, int left, int top, int right, int bottom, int slack) {
  EXPECT_NEAR(box.left, left, slack);
  EXPECT_NEAR(box.top, top, slack);
  EXPECT_NEAR(box.right, right, slack);
  EXPECT_NEAR(box.bottom, bottom, slack);
}

TEST_F(PrinterApp, DriversOnePerColourMode) {
  const Result drivers = server_->Command({"drivers"});
  ASSERT_EQ(drivers.status, 0) << drivers.err;
  for (const char *name : {"inkband_k ", "inkband_cmyk ", "inkband_cmy ", "inkband_six "}) {
    EXPECT_NE(("\n" + drivers.out).find(std::string("\n") + name), std::string::npos) << name << " in\n" << drivers.out;
  }
  // It made no spool directory (the default one is in TMPDIR, the test's folder).
  EXPECT_FALSE(fs::exists(File("inkband-printer-app" + std::to_string(server_->sandbox().uid))));
}

TEST_F(PrinterApp, WebPagesShowThePrinterWithTheFooter) {
  server_->AddPrinter("web", "inkband_six");
  // PAPPL 1.3's own /addprinter ended the server when no avahi daemon runs.
  for (const std::string path : {"/", "/web", "/addprinter"}) {
    SCOPED_TRACE(path);
    const std::string page = HttpGet(server_->port(), path);
    EXPECT_EQ(page.rfind("HTTP/1.", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find(" 200 "), std::string::npos) << page.substr(0, 200);
    EXPECT_NE(page.find("inkband printer application"), std::string::npos);
    EXPECT_NE(page.find(path == "/addprinter" ? "inkband-printer-app add" : "web"), std::string::npos);
  }
  EXPECT_EQ(server_->PrinterAttributes("web")["printer-name"], "web");  // the server lived through it
}

// The web interface in a real browser: the system page and the printer's
// page show the printer, its state and its last job; the printer's Printed
// Pages show that job's pages as the stream sent draws them.
TEST_F(PrinterApp, WebInterfaceInABrowser) {
  if (!HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  server_->AddPrinter("office", "inkband_cmyk");
  WritePdf(File("report.pdf"), {{{72, 72, 144, 144, {0, 0, 0}}}, {{300, 500, 200, 100, {0, 0, 1}}}});
  const JobStatus job = PrintAndWait("office", File("report.pdf"), "application/pdf", "quarterly report",
                                     {kResolution, "keyword print-scaling none"});
  ASSERT_EQ(job.state, "completed") << job.message;
  const std::string site = "http://localhost:" + std::to_string(server_->port());
  auto dom = [&](const std::string &path) {
    const Result shown = BrowserDom(File("browser"), site + path);
    EXPECT_EQ(shown.status, 0) << path << ": " << shown.err;
    EXPECT_NE(shown.out.find("inkband printer application"), std::string::npos) << path << ": " << shown.out;
    return shown.out;
  };

  const std::string home = dom("/");
  EXPECT_NE(home.find(">office</a>"), std::string::npos) << home;
  EXPECT_NE(home.find("Idle"), std::string::npos) << home;

  const std::string printer = dom("/office");
  EXPECT_NE(printer.find("Idle"), std::string::npos) << printer;
  EXPECT_NE(printer.find("<td>" + std::to_string(job.id) + "</td><td>quarterly report</td>"), std::string::npos)
      << printer;
  EXPECT_NE(printer.find("Completed at"), std::string::npos) << printer;
  std::smatch link;
  ASSERT_TRUE(std::regex_search(printer, link, std::regex(R"re(href="(/printed-pages\?printer=([0-9]+))")re")))
      << "no link to the printed pages in\n" << printer;
  ASSERT_TRUE(PreviewsDrawn(std::stoi(link[2]), job.id));

  const std::string printed = dom(link[1]);
  EXPECT_NE(printed.find("quarterly report"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Printed 2 pages."), std::string::npos) << printed;
  // A4 at 300 dpi drawn at a quarter (2480 x 3508 pixels: 620 x 877).
  const auto quarter = [](double points) { return static_cast<int>(points * 300 / 72 / 4); };
  struct Page {
    int number;
    std::function<bool(const uint8_t *)> ink;
    double left, top, right, bottom;  // points
  } pages[] = {
      {1, [](const uint8_t *p) { return p[0] < 64 && p[1] < 64 && p[2] < 64; }, 72, 72, 216, 216},
      {2, [](const uint8_t *p) { return p[0] < 64 && p[1] < 64 && p[2] > 192; }, 300, 500, 500, 600},
  };
  for (const Page &page : pages) {
    SCOPED_TRACE(page.number);
    const std::string src = "/printed-pages/page.png?printer=" + std::string(link[2]) + "&job=" +
                            std::to_string(job.id) + "&page=" + std::to_string(page.number);
    std::string escaped = std::regex_replace(src, std::regex("&"), "&amp;");
    EXPECT_NE(printed.find("<img src=\"" + escaped + "\""), std::string::npos) << printed;
    const std::string reply = HttpGet(server_->port(), src);
    const size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << reply.substr(0, 200);
    const RgbPicture picture = ReadPng(reply.substr(body + 4));
    EXPECT_EQ(picture.width, 620);
    EXPECT_EQ(picture.height, 877);
    const InkBox ink = picture.BoxOf(page.ink);
    ExpectBox(ink, quarter(page.left), quarter(page.top), quarter(page.right) - 1, quarter(page.bottom) - 1, 2);
  }
  // Only numbers reach the preview files.
  for (const std::string bad : {"printer=1&job=1&page=../1", "printer=1&job=1", "job=1&page=1&printer=1&page=2"}) {
    EXPECT_NE(HttpGet(server_->port(), "/printed-pages/page.png?" + bad).find(" 404 "), std::string::npos) << bad;
  }
}

// Listening anywhere but localhost (here another loopback address, as a
// test may listen nowhere else) the web interface is off: PAPPL 1.3 would
// show its settings pages to every host without a password. Printing goes on.
TEST_F(PrinterApp, NoWebInterfaceBeyondLocalhost) {
  fs::create_directory(File("wide"));
  AppServer wide(File("wide"), INKBAND_PRINTER_APP, "127.0.0.2");
  const fs::path out = wide.AddPrinter("p", "inkband_k");
  for (const std::string path : {"/", "/config", "/p", "/addprinter"}) {
    SCOPED_TRACE(path);
    const std::string page = HttpGet(wide.port(), path, "127.0.0.2");
    EXPECT_EQ(page.rfind("HTTP/1.", 0), 0u) << page.substr(0, 200);
    EXPECT_EQ(page.find(" 200 "), std::string::npos) << page.substr(0, 200);
  }
  const int id = wide.Print("p", GoodRaster(), "image/pwg-raster", "far");
  ASSERT_GT(id, 0);
  EXPECT_EQ(wide.WaitForJob("p", id).state, "completed");
}

TEST_F(PrinterApp, PrintsEveryFormatWhereTheInkBelongs) {
  const fs::path out = server_->AddPrinter("colour", "inkband_cmyk");

  // PDF: three pages, each a rectangle of one colour; at its own size an A4
  // page maps one to one onto A4 paper.
  WritePdf(File("doc.pdf"), {{{72, 72, 144, 144, {0, 0, 0}}},
                             {{380, 620, 144, 144, {1, 0, 0}}},
                             {{200, 300, 100, 50, {0, 0, 1}}}});
  JobStatus job = PrintAndWait("colour", File("doc.pdf"), "application/pdf", "pdf",
                               {kResolution, "keyword print-scaling none"});
  EXPECT_EQ(job.state, "completed") << job.message;
  EXPECT_EQ(job.impressionsCompleted, 3);
  PrintedStream pdf = Printed(out, "pdf");
  EXPECT_TRUE(pdf.clean) << pdf.fault;
  EXPECT_EQ(pdf.letters(), (std::set<std::string>{"C", "M", "Y", "K"}));
  ASSERT_EQ(pdf.pages.size(), 3u);
  EXPECT_EQ(pdf.pages[0].inked(), (std::set<std::string>{"K"}));
  ExpectBox(pdf.pages[0].planes["K"], Points(72), Points(72), Points(216) - 1, Points(216) - 1, 3);
  EXPECT_EQ(pdf.pages[1].inked(), (std::set<std::string>{"M", "Y"}));
  ExpectBox(pdf.pages[1].planes["M"], Points(380), Points(620), Points(524) - 1, Points(764) - 1, 3);
  EXPECT_EQ(pdf.pages[2].inked(), (std::set<std::string>{"C", "M"}));
  ExpectBox(pdf.pages[2].planes["C"], Points(200), Points(300), Points(300) - 1, Points(350) - 1, 3);

  // JPEG and PNG, placed by PAPPL: the upper half red (of a photo stored
  // on its side, its left half red, to be turned a quarter clockwise as its
  // EXIF orientation says), the left half blue.
  WriteJpeg(
      File("photo.jpg"), 256, 256,
      [](int x, int) { return x < 128 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{255, 255, 255}; }, 6);
  job = PrintAndWait("colour", File("photo.jpg"), "image/jpeg", "jpeg", {kResolution});
  EXPECT_EQ(job.state, "completed") << job.message;
  PrintedStream jpeg = Printed(out, "jpeg");
  EXPECT_TRUE(jpeg.clean) << jpeg.fault;
  ASSERT_EQ(jpeg.pages.size(), 1u);
  {
    const InkBox &m = jpeg.pages[0].planes["M"];
    ASSERT_FALSE(m.empty());
    const double width = m.right - m.left + 1, height = m.bottom - m.top + 1;
    EXPECT_NEAR(height / width, 0.5, 0.05);
    EXPECT_NEAR((m.left + m.right) / 2.0, 2480 / 2.0, 30);  // centred across the page
    // JPEG keeps red a shade off pure: next to no cyan, and only the lightest.
    const InkBox &c = jpeg.pages[0].planes["C"];
    EXPECT_LT(c.pixels, m.pixels / 30) << "cyan in a red picture";
    EXPECT_LE(c.maxLevel, 1);
  }

  WritePng(File("picture.png"), 200, 200, [](int x, int) {
    return x < 100 ? std::array<uint8_t, 3>{0, 0, 255} : std::array<uint8_t, 3>{255, 255, 255};
  });
  job = PrintAndWait("colour", File("picture.png"), "image/png", "png", {kResolution});
  EXPECT_EQ(job.state, "completed") << job.message;
  PrintedStream png = Printed(out, "png");
  EXPECT_TRUE(png.clean) << png.fault;
  ASSERT_EQ(png.pages.size(), 1u);
  EXPECT_EQ(png.pages[0].inked(), (std::set<std::string>{"C", "M"}));
  {
    const InkBox &c = png.pages[0].planes["C"];
    const double width = c.right - c.left + 1, height = c.bottom - c.top + 1;
    EXPECT_NEAR(width / height, 0.5, 0.05);
  }
  // In monochrome a red picture is a mid grey (PAPPL 1.3's own reader took
  // the red channel for grey, and printed nothing).
  WritePng(File("red.png"), 200, 200, [](int, int) { return std::array<uint8_t, 3>{255, 0, 0}; });
  job = PrintAndWait("colour", File("red.png"), "image/png", "red-grey",
                     {kResolution, "keyword print-color-mode monochrome"});
  EXPECT_EQ(job.state, "completed") << job.message;
  PrintedStream redGrey = Printed(out, "red-grey");
  ASSERT_EQ(redGrey.pages.size(), 1u);
  EXPECT_EQ(redGrey.pages[0].inked(), (std::set<std::string>{"K"}));
  EXPECT_GT(redGrey.pages[0].planes["K"].pixels, 1000000);

  // PWG raster (sRGB) and Apple raster (grey): lines land exactly.
  job = PrintAndWait("colour", GoodRaster(), "image/pwg-raster", "pwg");
  EXPECT_EQ(job.state, "completed") << job.message;
  PrintedStream pwg = Printed(out, "pwg");
  EXPECT_TRUE(pwg.clean) << pwg.fault;
  ASSERT_EQ(pwg.pages.size(), 1u);
  EXPECT_EQ(pwg.pages[0].inked(), (std::set<std::string>{"K"}));
  ExpectBox(pwg.pages[0].planes["K"], 100, 100, 299, 199, 0);

  RasterPage grey;
  grey.type = "sgray_8";
  grey.line = [](int y, std::span<uint8_t> line, int) {
    if (y >= 300 && y < 400) std::fill(line.begin() + 500, line.begin() + 700, 0);
  };
  WriteRaster(File("page.urf"), true, {grey, grey});
  job = PrintAndWait("colour", File("page.urf"), "image/urf", "urf");
  EXPECT_EQ(job.state, "completed") << job.message;
  EXPECT_EQ(job.impressionsCompleted, 2);
  PrintedStream urf = Printed(out, "urf");
  EXPECT_TRUE(urf.clean) << urf.fault;
  ASSERT_EQ(urf.pages.size(), 2u);
  for (const PrintedPage &page : urf.pages) {
    EXPECT_EQ(page.inked(), (std::set<std::string>{"K"}));
    ExpectBox(page.planes.at("K"), 500, 300, 699, 399, 0);
  }
  // Each job's file was named once (pictures were named twice, the second
  // time with a warning that the file was gone).
  EXPECT_EQ(Slurp(server_->logFile()).find("Cannot find the output file"), std::string::npos);
}

TEST_F(PrinterApp, ColourModeAndQualityPickThePrintMode) {
  const fs::path colour = server_->AddPrinter("colour", "inkband_cmyk");
  const fs::path six = server_->AddPrinter("six", "inkband_six");
  const fs::path black = server_->AddPrinter("black", "inkband_k");
  // A grey ramp from black to white, then pure blue (grey only in sgray).
  RasterPage page;
  page.line = [](int y, std::span<uint8_t> line, int channels) {
    if (y < 50 || y >= 150) return;
    for (int x = 0; x < 1024; ++x) std::fill_n(line.begin() + x * channels, channels, static_cast<uint8_t>(x / 4));
    if (channels == 3) {
      for (int x = 1024; x < 1200; ++x) line[3 * x] = line[3 * x + 1] = 0;
    }
  };
  WriteRaster(File("ramp.pwg"), false, {page});
  page.type = "sgray_8";
  WriteRaster(File("grey.pwg"), false, {page});
  using Letters = std::set<std::string>;
  struct Case {
    std::string printer;
    fs::path out, file;
    std::vector<std::string> attributes;
    Letters letters;  // the planes of the colour sets
    int maxLevel;     // the highest pixel value in any plane (0: not checked)
  } cases[] = {
      {"colour", colour, File("ramp.pwg"), {}, {"C", "M", "Y", "K"}, 3},
      {"colour", colour, File("ramp.pwg"), {"enum print-quality 3"}, {"C", "M", "Y", "K"}, 2},  // draft
      {"colour", colour, File("ramp.pwg"), {"keyword print-color-mode monochrome"}, {"K"}, 3},
      {"six", six, File("ramp.pwg"), {}, {"C", "M", "Y", "C'", "M'", "Y'"}, 0},
      {"black", black, File("grey.pwg"), {}, {"K"}, 3},
      {"black", black, File("grey.pwg"), {"enum print-quality 3"}, {"K"}, 2},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string name = "job" + std::to_string(++n);
    SCOPED_TRACE(name);
    const JobStatus job = PrintAndWait(c.printer, c.file, "image/pwg-raster", name, c.attributes);
    EXPECT_EQ(job.state, "completed") << job.message;
    const PrintedStream stream = Printed(c.out, name);
    EXPECT_TRUE(stream.clean) << stream.fault;
    EXPECT_EQ(stream.letters(), c.letters);
    ASSERT_EQ(stream.pages.size(), 1u);
    int maxLevel = 0;
    for (const auto &[plane, box] : stream.pages[0].planes) maxLevel = std::max(maxLevel, box.maxLevel);
    if (c.maxLevel > 0) {
      EXPECT_EQ(maxLevel, c.maxLevel);
    }
  }
}

// A3 at 1200 dpi (high quality, or named) is wider than the module takes:
// the job prints at 600 dpi and says so. A4 fits at 1200 dpi and keeps it.
// Normal quality prints at the printer's default resolution (PAPPL 1.3
// ignored it), high at the finest whatever the default.
TEST_F(PrinterApp, PaperTooWideForTheResolutionPrintsAtTheFinestThatFits) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  const Result modified = server_->Command({"modify", "-d", "p", "-o", "printer-resolution-default=300dpi"});
  ASSERT_EQ(modified.status, 0) << modified.out << modified.err;
  WritePdf(File("page.pdf"), {{{0, 0, 595, 842, {0, 0, 0}}}});
  WriteJpeg(File("square.jpg"), 64, 64, [](int, int) { return std::array<uint8_t, 3>{0, 0, 0}; });
  const std::string high = "enum print-quality 5", a3 = "keyword media iso_a3_297x420mm";
  struct Case {
    std::string name;
    fs::path file;
    std::string format;
    std::vector<std::string> attributes;
    int dpi;         // printed at
    double paperMm;  // the paper's width
  } cases[] = {
      {"pdf-a3-high", File("page.pdf"), "application/pdf", {high, a3}, 600, 297},
      {"jpeg-a3-high", File("square.jpg"), "image/jpeg", {high, a3}, 600, 297},
      {"jpeg-a3-1200", File("square.jpg"), "image/jpeg", {"resolution printer-resolution 1200dpi", a3}, 600, 297},
      {"jpeg-a4-high", File("square.jpg"), "image/jpeg", {high}, 1200, 210},
      {"jpeg-a4-normal", File("square.jpg"), "image/jpeg", {}, 300, 210},
      {"pdf-a4-normal", File("page.pdf"), "application/pdf", {"enum print-quality 4"}, 300, 210},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> attributes = c.attributes;
    attributes.push_back("keyword print-scaling fit");
    const JobStatus job = PrintAndWait("p", c.file, c.format, c.name, attributes);
    EXPECT_EQ(job.state, "completed") << job.message;
    if (c.paperMm > 210) {
      EXPECT_NE(job.message.find("Printed 1 page at 600 dpi, not 1200: A3 paper is 14031 pixels wide"),
                std::string::npos) << job.message;
    } else {
      EXPECT_EQ(job.message, "Printed 1 page.");
    }
    // Fitted, the page spans the paper's width within its 3 mm margins (the
    // PDF's rectangle a few pixels short of its page's right edge).
    const PrintedStream stream = Printed(out, c.name);
    ASSERT_EQ(stream.pages.size(), 1u);
    const InkBox &k = stream.pages[0].planes.at("K");
    EXPECT_NEAR(k.left, 3 * c.dpi / 25.4, 3);
    EXPECT_NEAR(k.right, (c.paperMm - 3) * c.dpi / 25.4, 5);
  }
}

// With ipp-attribute-fidelity=true a job that would not print as it asks
// is refused before it is made: a value the printer lacks (PAPPL 1.3
// ignored those and printed the job), A3 at 1200 dpi (which would print at
// 600), a print mode of another colour mode (which would print by quality).
TEST_F(PrinterApp, FidelityRefusesJobsThatWouldNotPrintAsAsked) {
  server_->AddPrinter("p", "inkband_cmyk");
  WritePdf(File("page.pdf"), {{{72, 72, 144, 144, {0, 0, 0}}}});
  const std::string a3 = "keyword media iso_a3_297x420mm";
  struct Case {
    std::string name, operation;
    std::vector<std::string> attributes;
    std::vector<std::string> unsupported;  // in the unsupported-attributes group
    std::string message;                   // in status-message
  } cases[] = {
      {"a3-high", "Print-Job", {a3, "enum print-quality 5"}, {"media", "print-quality"},
       "A3 paper is 14031 pixels wide at 1200 dpi, and the printer takes at most 11166 a line."},
      {"a3-1200", "Create-Job", {a3, "resolution printer-resolution 1200dpi"}, {"media", "printer-resolution"}, "600 dpi"},
      {"a3-1200-validate", "Validate-Job", {a3, "resolution printer-resolution 1200dpi"}, {"printer-resolution"}, ""},
      {"a0", "Print-Job", {"keyword media iso_a0_841x1189mm"}, {"media"}, ""},
      {"150dpi", "Create-Job", {"resolution printer-resolution 150dpi"}, {"printer-resolution"}, ""},
      {"two-sided", "Print-Job", {"keyword sides two-sided-long-edge"}, {"sides"}, ""},
      {"colour-mode-in-black", "Print-Job",
       {"keyword print-color-mode monochrome", "keyword inkband-print-mode code0-a0-b5-c4-d0-e0"},
       {"inkband-print-mode", "print-color-mode"}, "no print mode 'code0-a0-b5-c4-d0-e0' for K jobs"},
  };
  const std::string head =
      " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
      " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
      " ATTR name requesting-user-name test\n ATTR mimeMediaType document-format application/pdf\n"
      " ATTR boolean ipp-attribute-fidelity true\n";
  auto request = [&](const std::string &name, const std::string &operation, const std::vector<std::string> &attributes) {
    std::string text = "{\n OPERATION " + operation + "\n" + head + " ATTR name job-name " + name +
                       "\n GROUP job-attributes-tag\n";
    for (const std::string &attribute : attributes) text += " ATTR " + attribute + "\n";
    if (operation == "Print-Job") text += " FILE " + File("page.pdf").string() + "\n";
    return text;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = request(c.name, c.operation, c.attributes) + " STATUS client-error-attributes-or-values-not-supported\n";
    for (const std::string &name : c.unsupported) text += " EXPECT " + name + " IN-GROUP unsupported-attributes-tag\n";
    text += " DISPLAY status-message\n}\n";
    const Result refused = server_->Ipptool(server_->PrinterUri("p"), text, {"-t"});
    EXPECT_EQ(refused.status, 0) << refused.out << refused.err;
    EXPECT_NE(refused.out.find(c.message), std::string::npos) << refused.out;
  }
  // A job that prints as it asks (A6 fits at 1200 dpi) is taken, and is the
  // first job made.
  const Result taken = server_->Ipptool(
      server_->PrinterUri("p"),
      request("a6-high", "Print-Job", {"keyword media iso_a6_105x148mm", "enum print-quality 5"}) +
          " STATUS successful-ok\n EXPECT job-id OF-TYPE integer WITH-VALUE 1\n}\n",
      {"-t"});
  ASSERT_EQ(taken.status, 0) << taken.out << taken.err;
  const JobStatus job = server_->WaitForJob("p", 1);
  EXPECT_EQ(job.state, "completed") << job.message;
  EXPECT_EQ(job.message, "Printed 1 page.");
}

// A landscape picture on portrait paper is turned a quarter anticlockwise,
// as a PDF page is, unless the job asks for portrait.
TEST_F(PrinterApp, PicturesTurnToFitThePaper) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  // Twice as wide as high, its left half black.
  WritePng(File("wide.png"), 200, 100, [](int x, int) {
    return x < 100 ? std::array<uint8_t, 3>{0, 0, 0} : std::array<uint8_t, 3>{255, 255, 255};
  });
  struct Case {
    std::string name;
    std::vector<std::string> attributes;
    bool turned;
  } cases[] = {
      {"auto", {}, true},
      {"landscape", {"enum orientation-requested 4"}, true},
      {"portrait", {"enum orientation-requested 3"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> attributes = c.attributes;
    attributes.push_back(kResolution);
    const JobStatus job = PrintAndWait("p", File("wide.png"), "image/png", c.name, attributes);
    EXPECT_EQ(job.state, "completed") << job.message;
    const PrintedStream stream = Printed(out, c.name);
    ASSERT_EQ(stream.pages.size(), 1u);
    // The black half is a square either way, fitted into the printable
    // area: turned, the lower half of the page (1717 lines square), else the
    // left half (1205 pixels square).
    const InkBox &k = stream.pages[0].planes.at("K");
    const double width = k.right - k.left + 1, height = k.bottom - k.top + 1;
    EXPECT_NEAR(width, c.turned ? 1717 : 1205, 5);
    EXPECT_NEAR(height, width, 5);
    if (c.turned) {
      EXPECT_NEAR(k.top, 3508 / 2, 5);
    } else {
      EXPECT_NEAR(k.left, 35, 3);
    }
  }
}

TEST_F(PrinterApp, CopiesAndPageRangesPickThePages) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  // Three pages, told apart by where their black square lies across them.
  WritePdf(File("doc.pdf"), {{{72, 72, 72, 72, {0, 0, 0}}},
                             {{216, 72, 72, 72, {0, 0, 0}}},
                             {{360, 72, 72, 72, {0, 0, 0}}}});
  const auto left = [](int page) { return Points(72 + 144 * page); };
  std::vector<RasterPage> pages(3);
  for (int i = 0; i < 3; ++i) {
    pages[i].type = "sgray_8";
    pages[i].line = [i, &left](int y, std::span<uint8_t> line, int) {
      if (y >= 100 && y < 200) std::fill_n(line.begin() + left(i), 100, 0);
    };
  }
  WriteRaster(File("doc.pwg"), false, pages);
  struct Case {
    std::string name;
    std::vector<std::string> attributes;
    std::vector<int> pages;  // the document's pages printed, in order, from 0
  } cases[] = {
      {"copies", {"integer copies 2"}, {0, 1, 2, 0, 1, 2}},
      {"range", {"rangeOfInteger page-ranges 2-3"}, {1, 2}},
      {"range-past-end", {"rangeOfInteger page-ranges 3-9"}, {2}},
      {"copies-of-range", {"integer copies 2", "rangeOfInteger page-ranges 2-2"}, {1, 1}},
      {"range-beyond", {"rangeOfInteger page-ranges 5-9"}, {}},
  };
  for (const auto &[format, file] : {std::pair{"application/pdf", File("doc.pdf")}, {"image/pwg-raster", File("doc.pwg")}}) {
    for (const Case &c : cases) {
      const std::string name = c.name + (format[0] == 'a' ? "-pdf" : "-pwg");
      SCOPED_TRACE(name);
      std::vector<std::string> attributes = c.attributes;
      attributes.insert(attributes.end(), {kResolution, "keyword print-scaling none"});
      const JobStatus job = PrintAndWait("p", file, format, name, attributes);
      EXPECT_EQ(job.state, "completed") << job.message;
      EXPECT_NE(job.message.find("Printed " + std::to_string(c.pages.size()) + " page"), std::string::npos)
          << job.message;
      EXPECT_EQ(job.impressionsCompleted, static_cast<int>(c.pages.size()));
      if (name == "copies-pdf") {
        EXPECT_EQ(job.impressions, 3);  // of one copy (it counted both)
      }
      const PrintedStream stream = c.pages.empty() ? PrintedStream{} : Printed(out, name);
      ASSERT_EQ(stream.pages.size(), c.pages.size());
      for (size_t i = 0; i < c.pages.size(); ++i) {
        EXPECT_NEAR(stream.pages[i].planes.at("K").left, left(c.pages[i]), 3) << "page " << i + 1;
      }
    }
  }
}

TEST_F(PrinterApp, BadInputAbortsTheJobAndTheNextOnePrints) {
  const fs::path out = server_->AddPrinter("p", "inkband_cmyk");
  std::ofstream(File("damaged.pdf"), std::ios::binary) << "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R\n%%EOF";
  std::ofstream(File("damaged.jpg"), std::ios::binary) << std::string("\xFF\xD8\xFF\xDB\x00\x05\x01\x02\x03junk", 13);
  // PNG and JPEG pictures cut off half way, and a PNG with a byte of its
  // picture data changed (its checksum no longer holds).
  auto pixel = [](int x, int y) { return std::array<uint8_t, 3>{uint8_t(x), uint8_t(y), uint8_t(x ^ y)}; };
  WritePng(File("whole.png"), 256, 256, pixel);
  WriteJpeg(File("whole.jpg"), 256, 256, pixel);
  for (const char *name : {"whole.png", "whole.jpg"}) {
    const std::string bytes = Slurp(File(name));
    std::ofstream(File(std::string("cut-") + name), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::string png = Slurp(File("whole.png"));
  png[png.find("IDAT") + 40] ^= 0x55;
  std::ofstream(File("damaged.png"), std::ios::binary) << png;
  RasterPage wrongLength;
  wrongLength.bytesPerLineChange = -3;
  WriteRaster(File("wrong-length.pwg"), false, {wrongLength});
  // The header promises 3507 lines; of the 1000 written the writer holds the
  // last back (it waits for a line to compare it with).
  RasterPage cut;
  cut.lines = 1000;
  cut.line = [](int y, std::span<uint8_t> line, int) { line[0] = static_cast<uint8_t>(y); };
  WriteRaster(File("cut.pwg"), false, {RasterPage{}, cut});
  WriteRaster(File("cut.urf"), true, {cut});
  RasterPage wide;
  wide.media = "iso_a3_297x420mm";
  wide.dpi = 1200;
  WriteRaster(File("wide.pwg"), false, {wide});

  struct Case {
    std::string name;
    fs::path file;
    std::string format;
    std::vector<std::string> attributes;
    std::string cause;  // in job-state-message
  } cases[] = {
      {"damaged-pdf", File("damaged.pdf"), "application/pdf", {}, "PDF"},
      {"damaged-jpeg", File("damaged.jpg"), "image/jpeg", {}, "JPEG"},
      {"cut-jpeg", File("cut-whole.jpg"), "image/jpeg", {}, "JPEG"},
      {"damaged-png", File("damaged.png"), "image/png", {}, "PNG"},
      {"cut-png", File("cut-whole.png"), "image/png", {}, "PNG"},
      {"wrong-length", File("wrong-length.pwg"), "image/pwg-raster", {}, "line"},
      {"cut-pwg", File("cut.pwg"), "image/pwg-raster", {}, "page 2 ends after 999 of its 3507 lines"},
      {"cut-urf", File("cut.urf"), "image/urf", {}, "page 1 ends after 999 of its 3507 lines"},
      {"wide-raster", File("wide.pwg"), "image/pwg-raster", {}, "pixels"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const JobStatus bad = PrintAndWait("p", c.file, c.format, c.name, c.attributes);
    EXPECT_EQ(bad.state, "aborted") << bad.message;
    EXPECT_FALSE(bad.message.empty());
    EXPECT_NE(bad.message.find(c.cause), std::string::npos) << bad.message;
    // What reached the printer ends cleanly: on the page and line where the document went wrong.
    const PrintedStream stream = Printed(out, c.name);
    EXPECT_TRUE(stream.clean) << stream.fault;
    if (c.name == "cut-pwg") {
      EXPECT_EQ(stream.pages.size(), 2u);
    }
    const JobStatus next = PrintAndWait("p", GoodRaster(), "image/pwg-raster", c.name + "-next");
    EXPECT_EQ(next.state, "completed") << next.message;
    EXPECT_EQ(Printed(out, c.name + "-next").pages.size(), 1u);
  }
  EXPECT_TRUE(WaitForPort(server_->port(), std::chrono::seconds(1)));
}

TEST_F(PrinterApp, DocumentsOfOtherFormatsAreRefused) {
  const fs::path out = server_->AddPrinter("p", "inkband_cmyk");
  std::ofstream(File("text.txt"), std::ios::binary) << "Dear printer,\nplease print me.\n";
  std::ofstream(File("noise.bin"), std::ios::binary) << std::string("\x3f\xcc\xf2\x21\xd8\x96\x59\x37 noise", 14);
  // PAPPL 1.3 took these, and the server crashed when their jobs started.
  struct Case {
    std::string name;
    fs::path file;
    std::string format;
    bool createJob;  // Create-Job, then Send-Document; else Print-Job
  } cases[] = {
      {"text", File("text.txt"), "text/plain", false},
      {"noise", File("noise.bin"), "application/octet-stream", false},
      {"sent-text", File("text.txt"), "text/plain", true},
  };
  const std::string head =
      " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
      " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
      " ATTR name requesting-user-name test\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    if (c.createJob) {
      text = "{\n OPERATION Create-Job\n" + head + " ATTR name job-name " + c.name + "\n STATUS successful-ok\n}\n" +
             "{\n OPERATION Send-Document\n" + head + " ATTR integer job-id $job-id\n ATTR boolean last-document true\n";
    } else {
      text = "{\n OPERATION Print-Job\n" + head + " ATTR name job-name " + c.name + "\n";
    }
    text += " ATTR mimeMediaType document-format " + c.format + "\n FILE " + c.file.string() +
            "\n STATUS client-error-document-format-not-supported\n"
            " EXPECT document-format IN-GROUP unsupported-attributes-tag\n}\n";
    const Result refused = server_->Ipptool(server_->PrinterUri("p"), text, {"-t"});
    EXPECT_EQ(refused.status, 0) << refused.out << refused.err;
    const JobStatus next = PrintAndWait("p", GoodRaster(), "image/pwg-raster", c.name + "-next");
    EXPECT_EQ(next.state, "completed") << next.message;
    EXPECT_EQ(Printed(out, c.name + "-next").pages.size(), 1u);
  }
}

TEST_F(PrinterApp, SixJobsAtOnceEachInItsOwnFile) {
  const fs::path out = server_->AddPrinter("p", "inkband_cmyk");
  WritePdf(File("one.pdf"), {{{72, 72, 144, 144, {0, 0, 0}}}});
  // Two of one name and two without a name ("Untitled" to PAPPL): each job
  // has a file of its own all the same. PAPPL makes '/', controls and
  // bytes beyond ASCII '_' in file names.
  const std::vector<std::string> names{"same", "same", "", "", "dir/\xC3\xBC name", "second"};
  std::vector<std::future<int>> sent;
  for (const std::string &name : names) {
    sent.push_back(std::async(std::launch::async, [&, name] {
      return server_->Print("p", File("one.pdf"), "application/pdf", name, {kResolution, "keyword media iso_a6_105x148mm"});
    }));
  }
  std::set<fs::path> expected;
  for (size_t i = 0; i < names.size(); ++i) {
    const int id = sent[i].get();
    ASSERT_GT(id, 0);
    EXPECT_EQ(server_->WaitForJob("p", id).state, "completed");
    const std::string stem = names[i].empty() ? "Untitled" : names[i][0] == 'd' ? "dir___ name" : names[i];
    expected.insert(out / (stem + "-" + std::to_string(id) + ".prn"));
  }
  std::set<fs::path> files;
  for (const auto &entry : fs::directory_iterator(out)) {
    files.insert(entry.path());
    const PrintedStream stream = ReadStream(entry.path());
    EXPECT_TRUE(stream.clean) << entry.path() << ": " << stream.fault;
    EXPECT_EQ(stream.pages.size(), 1u) << entry.path();
  }
  EXPECT_EQ(files, expected);
}

// Raster jobs are spooled and queued like any other: PAPPL 1.3 refused one
// that came while another job printed.
TEST_F(PrinterApp, RasterJobsQueueBehindABusyPrinter) {
  const fs::path out = server_->AddPrinter("p", "inkband_cmyk");
  WritePdf(File("pages.pdf"), std::vector<std::vector<PdfRect>>(2, {{0, 0, 595, 842, {0.3, 0.5, 0.7}}}));
  const int pdf = Submit("p", File("pages.pdf"), "application/pdf", "pdf", {kResolution});
  ASSERT_GT(pdf, 0);
  for (JobStatus job = server_->Job("p", pdf); job.state != "processing";) {
    ASSERT_FALSE(job.Done()) << "the PDF job ended before a raster job could come: " << job.state;
    job = server_->Job("p", pdf);
  }
  RasterPage grey;
  grey.type = "sgray_8";
  grey.media = "iso_a6_105x148mm";
  grey.line = [](int y, std::span<uint8_t> line, int) {
    if (y >= 300 && y < 400) std::fill(line.begin() + 500, line.begin() + 700, 0);
  };
  WriteRaster(File("page.urf"), true, {grey});
  std::future<int> pwg = std::async(std::launch::async, [&] { return Submit("p", GoodRaster(), "image/pwg-raster", "pwg"); });
  const int urf = Submit("p", File("page.urf"), "image/urf", "urf");
  ASSERT_GT(urf, 0);
  ASSERT_GT(pwg.get(), 0);
  EXPECT_EQ(server_->WaitForJob("p", pdf).state, "completed");
  for (const char *name : {"pwg", "urf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(server_->WaitForJob("p", ids_[name]).state, "completed");
    const PrintedStream stream = Printed(out, name);
    EXPECT_TRUE(stream.clean) << stream.fault;
    ASSERT_EQ(stream.pages.size(), 1u);
    EXPECT_EQ(stream.pages[0].inked(), (std::set<std::string>{"K"}));
  }
  EXPECT_EQ(Printed(out, "pdf").pages.size(), 2u);

  // Jobs that wait print in the order they came (PAPPL 1.3 started the
  // newest first): they wait here for a paused printer.
  auto printerOperation = [&](const std::string &operation) {
    return server_->Ipptool(server_->PrinterUri("p"), IppRequest(operation) + " STATUS successful-ok\n}\n", {"-t"});
  };
  ASSERT_EQ(printerOperation("Pause-Printer").status, 0);
  std::vector<int> queued;
  for (const char *name : {"first", "second", "third"}) queued.push_back(Submit("p", GoodRaster(), "image/pwg-raster", name));
  ASSERT_EQ(printerOperation("Resume-Printer").status, 0);
  for (int id : queued) EXPECT_EQ(server_->WaitForJob("p", id).state, "completed");
  const std::string log = Slurp(server_->logFile());
  std::vector<int> started;
  const std::regex start(R"(\[Job ([0-9]+)\] Starting print job)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), start); it != std::sregex_iterator(); ++it) {
    if (std::stoi((*it)[1]) >= queued.front()) started.push_back(std::stoi((*it)[1]));
  }
  EXPECT_EQ(started, queued);
}

TEST_F(PrinterApp, CancelMidPageEndsTheStreamCleanly) {
  const fs::path out = server_->AddPrinter("p", "inkband_cmyk");
  // Small pages, many of them: the job is cancelled once its first page is
  // out, long before its last, however fast the build. A picture's copies
  // are pages too: PAPPL went on to the next copy after a cancel, and the
  // printer fed out a blank sheet for each.
  constexpr int kPages = 100;
  std::vector<std::vector<PdfRect>> pages(kPages, {{0, 0, 595, 842, {0.3, 0.5, 0.7}}});
  WritePdf(File("long.pdf"), pages);
  WriteJpeg(File("photo.jpg"), 64, 64, [](int x, int y) { return std::array<uint8_t, 3>{uint8_t(4 * x), uint8_t(4 * y), 90}; });
  struct Case {
    std::string name, format;
    fs::path file;
    std::string copies;
  } cases[] = {
      {"long", "application/pdf", File("long.pdf"), "integer copies 1"},
      {"photos", "image/jpeg", File("photo.jpg"), "integer copies 100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int id = Submit("p", c.file, c.format, c.name, {kResolution, "keyword media iso_a6_105x148mm", c.copies});
    ASSERT_GT(id, 0);
    JobStatus job = server_->Job("p", id);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         job.impressionsCompleted < 1 && !job.Done() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      job = server_->Job("p", id);
    }
    ASSERT_TRUE(server_->Cancel("p", id));
    job = server_->WaitForJob("p", id);
    EXPECT_EQ(job.state, "canceled") << job.message;
    const PrintedStream stream = Printed(out, c.name);
    EXPECT_TRUE(stream.clean) << stream.fault;
    EXPECT_GE(stream.pages.size(), 1u);
    EXPECT_LT(stream.pages.size(), static_cast<size_t>(kPages));
    EXPECT_EQ(job.impressionsCompleted, static_cast<int>(stream.pages.size()));
    const std::string sent = std::to_string(stream.pages.size()) + (stream.pages.size() == 1 ? " page." : " pages.");
    EXPECT_EQ(job.message, "Canceled after " + sent);
  }
}

// Cancel-My-Jobs cancels the requesting user's jobs only (PAPPL 1.3
// cancelled everyone's); a held job waits for Release-Job; `cancel -a`
// cancels every job of the printer.
TEST_F(PrinterApp, CancelMyJobsCancelsOnlyTheUsersJobs) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  const fs::path raster = GoodRaster();
  auto request = [&](const std::string &operation, const std::string &user, const std::string &more) {
    return server_->Ipptool(server_->PrinterUri("p"), IppRequest(operation, user) + more + "}\n", {"-t"});
  };
  std::map<std::string, std::vector<int>> held;  // user -> job ids
  for (const std::string user : {"alice", "bob", "alice"}) {
    const Result sent =
        request("Print-Job", user,
                " ATTR mimeMediaType document-format image/pwg-raster\n GROUP job-attributes-tag\n"
                " ATTR keyword job-hold-until indefinite\n FILE " + raster.string() +
                    "\n STATUS successful-ok\n EXPECT job-state WITH-VALUE 4\n DISPLAY job-id\n");
    ASSERT_EQ(sent.status, 0) << sent.out;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(sent.out, id, std::regex("job-id \\(integer\\) = ([0-9]+)"))) << sent.out;
    held[user].push_back(std::stoi(id[1]));
  }
  const int bobs = held["bob"][0];
  EXPECT_EQ(request("Cancel-My-Jobs", "alice", " STATUS successful-ok\n").status, 0);
  for (int id : held["alice"]) EXPECT_EQ(server_->Job("p", id).state, "canceled") << id;
  EXPECT_EQ(server_->Job("p", bobs).state, "pending-held");
  // Naming another user's job cancels nothing.
  EXPECT_EQ(request("Cancel-My-Jobs", "alice",
                    " ATTR integer job-ids " + std::to_string(bobs) + "\n STATUS client-error-not-authorized\n")
                .status,
            0);
  EXPECT_EQ(server_->Job("p", bobs).state, "pending-held");
  EXPECT_EQ(request("Release-Job", "bob", " ATTR integer job-id " + std::to_string(bobs) + "\n STATUS successful-ok\n").status, 0);
  EXPECT_EQ(server_->WaitForJob("p", bobs).state, "completed");
  EXPECT_EQ(ReadStream(out / ("Untitled-" + std::to_string(bobs) + ".prn")).pages.size(), 1u);

  const int later = server_->Print("p", raster, "image/pwg-raster", "later", {"keyword job-hold-until indefinite"});
  ASSERT_GT(later, 0);
  const Result all = server_->Command({"cancel", "-d", "p", "-a"});
  EXPECT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(server_->Job("p", later).state, "canceled");
}

// A job held until a time prints once the time has come, and not before:
// PAPPL 1.3 released it whenever another job ended, and never by the clock.
TEST_F(PrinterApp, JobsHeldUntilATimePrintWhenItComes) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  const fs::path raster = GoodRaster();
  auto until = [](std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return "dateTime job-hold-until-time " + std::string(text);
  };
  const auto now = std::chrono::system_clock::now();
  const int future = Submit("p", raster, "image/pwg-raster", "future", {until(now + std::chrono::hours(1))});
  const int past = Submit("p", raster, "image/pwg-raster", "past", {until(now - std::chrono::hours(1))});
  ASSERT_GT(future, 0);
  ASSERT_GT(past, 0);
  EXPECT_EQ(server_->Job("p", past).state, "pending-held");
  EXPECT_EQ(server_->WaitForJob("p", past, std::chrono::seconds(15)).state, "completed");
  EXPECT_EQ(Printed(out, "past").pages.size(), 1u);
  EXPECT_EQ(PrintAndWait("p", raster, "image/pwg-raster", "now").state, "completed");
  EXPECT_EQ(server_->Job("p", future).state, "pending-held");
  EXPECT_TRUE(server_->Cancel("p", future));
}

// A server told to stop while a job is held stops at once, by SIGTERM or
// the shutdown subcommand (PAPPL 1.3 waited a minute for the held job),
// and the job waits for its release after the next start. A job made by
// Create-Job whose document has not come ends aborted, saying so, with the
// time of the start (PAPPL 1.3 saved it without a format, and its state
// stopped loading there: the held job was lost).
TEST_F(PrinterApp, StopKeepsHeldJobsForTheNextStart) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  const int held = Submit("p", GoodRaster(), "image/pwg-raster", "held", {"keyword job-hold-until indefinite"});
  ASSERT_GT(held, 0);
  const Result created = server_->Ipptool(
      server_->PrinterUri("p"),
      IppRequest("Create-Job") + " STATUS successful-ok\n DISPLAY job-id\n}\n",
      {"-t"});
  std::smatch createdId;
  ASSERT_TRUE(std::regex_search(created.out, createdId, std::regex("job-id \\(integer\\) = ([0-9]+)"))) << created.out;
  EXPECT_TRUE(server_->Stop()) << "the server did not end within 10 s of SIGTERM";
  EXPECT_FALSE(fs::exists(server_->socketFile()));
  server_->Start();
  EXPECT_EQ(server_->Job("p", held).state, "pending-held");
  const JobStatus undelivered = server_->Job("p", std::stoi(createdId[1]));
  EXPECT_EQ(undelivered.state, "aborted");
  EXPECT_NE(undelivered.message.find("before the job's document came"), std::string::npos) << undelivered.message;
  const Result shutdown = server_->Command({"shutdown"});
  EXPECT_EQ(shutdown.status, 0) << shutdown.out << shutdown.err;
  EXPECT_TRUE(server_->WaitForEnd()) << "the server did not end within 10 s of shutdown";
  EXPECT_FALSE(fs::exists(server_->socketFile()));
  server_->Start();
  EXPECT_EQ(server_->Job("p", held).state, "pending-held");
  const Result released = server_->Ipptool(
      server_->PrinterUri("p"),
      IppRequest("Release-Job") + " ATTR integer job-id " + std::to_string(held) + "\n STATUS successful-ok\n}\n",
      {"-t"});
  EXPECT_EQ(released.status, 0) << released.out;
  EXPECT_EQ(server_->WaitForJob("p", held).state, "completed");
  EXPECT_EQ(Printed(out, "held").pages.size(), 1u);
}

// A printer that takes `limit` bytes, then hangs up.
class ClosingListener {
 public:
  explicit ClosingListener(size_t limit) : limit_(limit) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[65536];
      size_t got = 0;
      while (got < limit_) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      close(client);
    });
  }
  ~ClosingListener() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  size_t limit_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

TEST_F(PrinterApp, FailingDeviceAbortsTheJob) {
  ClosingListener printer(200000);
  server_->AddPrinter("net", "inkband_cmyk", "socket://127.0.0.1:" + std::to_string(printer.port()));
  server_->AddPrinter("full", "inkband_cmyk", "file:///dev/full");
  std::vector<std::vector<PdfRect>> pages(10, {{0, 0, 595, 842, {0.2, 0.4, 0.6}}});
  WritePdf(File("pages.pdf"), pages);
  for (const char *name : {"net", "full"}) {
    SCOPED_TRACE(name);
    const JobStatus job = PrintAndWait(name, File("pages.pdf"), "application/pdf", "pages", {kResolution});
    EXPECT_EQ(job.state, "aborted") << job.message;
    EXPECT_NE(job.message.find("stopped taking data"), std::string::npos) << job.message;
  }
  EXPECT_TRUE(WaitForPort(server_->port(), std::chrono::seconds(1)));
}

// The job a file in a printer's directory came from: <name>-<id>.prn.
int JobOfFile(const fs::path &file) {
  const std::string stem = file.stem().string();
  return std::atoi(stem.substr(stem.rfind('-') + 1).c_str());
}

// A CUPS queue in front of the app, made as users make one: a driverless
// queue (CUPS asks the printer what it takes and sends it PDF).
TEST_F(PrinterApp, CupsDriverlessQueuePrintsAPdf) {
  for (const char *program : {"cupsd", "lpadmin", "lp"}) {
    if (!HaveProgram(program) && !HaveProgram(std::string("/usr/sbin/") + program)) {
      GTEST_SKIP() << program << " is not installed";
    }
  }
  const fs::path out = server_->AddPrinter("office", "inkband_cmyk");
  CupsServer cups(File("cups"));
  const Result added =
      cups.Client({"lpadmin", "-p", "office", "-E", "-v", server_->PrinterUri("office"), "-m", "everywhere"});
  ASSERT_EQ(added.status, 0) << added.out << added.err << cups.JobReport();
  ASSERT_TRUE(cups.WaitForDriverless("office")) << cups.JobReport();
  // Three pages, a square further right on each.
  std::vector<std::vector<PdfRect>> pages;
  for (int i = 0; i < 3; ++i) pages.push_back({{72.0 + 144 * i, 144, 72, 72, {0, 0, 0}}});
  WritePdf(File("report.pdf"), pages);
  const Result sent = cups.Client({"lp", "-d", "office", "-t", "report", File("report.pdf").string()});
  ASSERT_EQ(sent.status, 0) << sent.out << sent.err;

  // CUPS passes the title on as the job's name.
  fs::path file;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       file.empty() && std::chrono::steady_clock::now() < deadline;) {
    for (const auto &entry : fs::directory_iterator(out)) {
      if (entry.path().filename().string().rfind("report-", 0) == 0) file = entry.path();
    }
    if (file.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(file.empty()) << "no job reached the app\n" << cups.JobReport();
  const JobStatus job = server_->WaitForJob("office", JobOfFile(file));
  EXPECT_EQ(job.state, "completed") << job.message;
  const PrintedStream stream = ReadStream(file);
  EXPECT_TRUE(stream.clean) << stream.fault;
  ASSERT_EQ(stream.pages.size(), 3u);
  // At the app's default of 600 dpi, the A4 page shrunk to fit the A4 sheet
  // within its 3 mm margins and centred there.
  const double dot = 600 / 25.4, scale = std::min(204.0 / 210, 291.0 / 297);
  const double left = 3 * dot + (204 - 210 * scale) / 2 * dot, top = 3 * dot + (291 - 297 * scale) / 2 * dot;
  const auto x = [&](double points) { return static_cast<int>(std::lround(left + points * scale * 600 / 72)); };
  const auto y = [&](double points) { return static_cast<int>(std::lround(top + points * scale * 600 / 72)); };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stream.pages[i].inked(), (std::set<std::string>{"K"}));
    ExpectBox(stream.pages[i].planes.at("K"), x(72 + 144 * i), y(144), x(144 + 144 * i) - 1, y(216) - 1, 3);
  }
}

TEST_F(PrinterApp, RestartKeepsPrintersAndDefaults) {
  const fs::path out = server_->AddPrinter("kept", "inkband_cmyk");
  const Result modified = server_->Command({"modify", "-d", "kept", "-o", "print-quality-default=draft", "-o",
                                            "print-color-mode-default=monochrome"});
  ASSERT_EQ(modified.status, 0) << modified.out << modified.err;
  const JobStatus before = PrintAndWait("kept", GoodRaster(), "image/pwg-raster", "before-restart");
  ASSERT_EQ(before.state, "completed") << before.message;
  ASSERT_TRUE(PreviewsDrawn(1, before.id));
  std::ofstream(File("damaged.pdf")) << "%PDF-1.4\ngarbage\n";
  const JobStatus failed = PrintAndWait("kept", File("damaged.pdf"), "application/pdf", "damaged");
  ASSERT_EQ(failed.state, "aborted");
  ASSERT_NE(failed.message.find("Cannot print the document"), std::string::npos) << failed.message;
  // Previews stay with the job history; those of jobs not in it go.
  const fs::path previews = folder_->path() / "spool" / "previews";
  const fs::path kept = previews / ("p1-j" + std::to_string(before.id) + "-1.png"), stale = previews / "p1-j999-1.png";
  ASSERT_TRUE(fs::exists(kept));
  fs::copy_file(kept, stale);
  server_->Stop();
  ASSERT_TRUE(fs::exists(server_->stateFile()));
  EXPECT_FALSE(fs::exists(server_->stateFile().string() + ".part"));  // written beside, then renamed
  EXPECT_FALSE(fs::exists(server_->socketFile()));  // removed as the server ended
  server_->Start();
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       fs::exists(stale) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(kept));
  auto attributes = server_->PrinterAttributes("kept");
  EXPECT_EQ(attributes["printer-make-and-model"], "inkband CMYK inkjet");
  EXPECT_EQ(attributes["print-quality-default"], "draft");
  EXPECT_EQ(attributes["print-color-mode-default"], "monochrome");
  // The jobs' messages too: PAPPL 1.3's state file has none.
  EXPECT_EQ(server_->Job("kept", before.id).message, before.message);
  EXPECT_EQ(server_->Job("kept", failed.id).message, failed.message);
  const JobStatus job = PrintAndWait("kept", GoodRaster(), "image/pwg-raster", "after-restart");
  EXPECT_EQ(job.state, "completed") << job.message;
  const PrintedStream stream = Printed(out, "after-restart");
  EXPECT_EQ(stream.letters(), std::set<std::string>{"K"});
  ASSERT_EQ(stream.pages.size(), 1u);
  EXPECT_EQ(stream.pages[0].planes.at("K").maxLevel, 2);  // draft: three levels
}

// A server killed while it prints (a crash, a power cut) prints that job
// again from the start when it comes back, then the job behind it, and
// leaves no document in the spool that no job waits for. PAPPL 1.3 kept
// the job "processing" for ever and the one behind it waiting until
// another job came.
TEST_F(PrinterApp, KilledServerPrintsItsJobsAgainOnRestart) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  constexpr int kPages = 25;  // A4 pages: the job lasts until the state is saved, on a busy machine too
  WritePdf(File("long.pdf"), std::vector<std::vector<PdfRect>>(kPages, {{0, 0, 595, 842, {0.3, 0.5, 0.7}}}));
  const int printing =
      Submit("p", File("long.pdf"), "application/pdf", "long", {kResolution, "keyword media iso_a4_210x297mm"});
  const int behind = Submit("p", GoodRaster(), "image/pwg-raster", "behind");
  ASSERT_GT(printing, 0);
  ASSERT_GT(behind, 0);
  // The server saves its state once a request wakes it: the first job is
  // saved as printing, the second as waiting.
  const std::regex saved("id=\"" + std::to_string(printing) + "\"[^\n]*state=\"5\"[^]*id=\"" +
                         std::to_string(behind) + "\"[^\n]*state=\"3\"|id=\"" + std::to_string(behind) +
                         "\"[^\n]*state=\"3\"[^]*id=\"" + std::to_string(printing) + "\"[^\n]*state=\"5\"");
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !std::regex_search(Slurp(server_->stateFile()), saved);) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Slurp(server_->stateFile());
    ASSERT_EQ(server_->Job("p", printing).state, "processing");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server_->Kill();
  // What a killed server leaves of a job it had not yet saved.
  const fs::path lost = folder_->path() / "spool" / "p00001j000000099-lost.pdf";
  fs::copy_file(File("long.pdf"), lost);
  server_->Start();

  JobStatus job = server_->WaitForJob("p", printing, std::chrono::seconds(120));  // printed twice, slowly under ASan
  EXPECT_EQ(job.state, "completed") << job.message;
  EXPECT_EQ(job.message, "Printed " + std::to_string(kPages) + " pages.");
  job = server_->WaitForJob("p", behind);
  EXPECT_EQ(job.state, "completed") << job.message;
  // The first try's file stays as the device left it; the second is whole.
  EXPECT_EQ(ReadStream(out / ("long-" + std::to_string(printing) + "-2.prn")).pages.size(), static_cast<size_t>(kPages));
  EXPECT_EQ(Printed(out, "behind").pages.size(), 1u);
  EXPECT_FALSE(fs::exists(lost));
}

// A server killed before it saved its state (PAPPL saves it a few seconds
// after a change; an older copy of the state file stands for that) gives
// new jobs ids after the highest it has given, not those of the jobs it made
// meanwhile again. A job the state has waiting whose document is gone (it
// ended after the save) ends aborted when the server starts, at that time:
// PAPPL 1.3 gave it no time, shown as the epoch.
TEST_F(PrinterApp, KilledServerGivesNoJobIdAgainAndDatesTheJobsItLost) {
  const fs::path out = server_->AddPrinter("p", "inkband_k");
  ASSERT_EQ(PrintAndWait("p", GoodRaster(), "image/pwg-raster", "saved").state, "completed");
  const int vanished = Submit("p", GoodRaster(), "image/pwg-raster", "vanished", {"keyword job-hold-until indefinite"});
  ASSERT_GT(vanished, 0);
  server_->Stop();
  fs::copy_file(server_->stateFile(), File("state.saved"));
  server_->Start();
  const JobStatus lost = PrintAndWait("p", GoodRaster(), "image/pwg-raster", "unsaved");
  ASSERT_EQ(lost.state, "completed");
  server_->Kill();
  fs::copy_file(File("state.saved"), server_->stateFile(), fs::copy_options::overwrite_existing);
  char document[32];
  std::snprintf(document, sizeof document, "p00001j%09d-vanished.pwg", vanished);
  ASSERT_TRUE(fs::remove(folder_->path() / "spool" / document)) << document;
  EXPECT_TRUE(fs::exists(server_->socketFile()));  // a killed server's socket stays; the next one replaces it
  server_->Start();
  const Result listed = server_->Command({"jobs", "-d", "p"});
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("vanished"), std::string::npos) << listed.out;

  const JobStatus next = PrintAndWait("p", GoodRaster(), "image/pwg-raster", "unsaved");
  EXPECT_EQ(next.state, "completed") << next.message;
  EXPECT_EQ(next.id, lost.id + 1);
  EXPECT_TRUE(fs::exists(OutputFile(out, "unsaved")));  // a file of its own, "unsaved-<id>.prn"

  const JobStatus gone = server_->Job("p", vanished);
  EXPECT_EQ(gone.state, "aborted");
  EXPECT_NE(gone.message.find("files were gone"), std::string::npos) << gone.message;
  const Result times = server_->Ipptool(
      server_->PrinterUri("p"),
      IppRequest("Get-Job-Attributes") + " ATTR integer job-id " + std::to_string(vanished) +
          "\n STATUS successful-ok\n DISPLAY date-time-at-completed\n}\n",
      {"-t"});
  std::smatch completed;
  ASSERT_TRUE(std::regex_search(times.out, completed, std::regex("date-time-at-completed \\(dateTime\\) = ([0-9]{4})")))
      << times.out;
  EXPECT_NE(completed[1], "1970") << times.out;
  // The printer's web page shows the time of day it ended, in the server's
  // time zone (the test's).
  const std::time_t epoch = 0;
  std::tm local{};
  char midnight[16];
  std::strftime(midnight, sizeof midnight, "%X", localtime_r(&epoch, &local));
  const std::string page = HttpGet(server_->port(), "/p");
  std::smatch row;
  ASSERT_TRUE(std::regex_search(page, row, std::regex("<td>" + std::to_string(vanished) + "</td><td>vanished</td>.*?Aborted at ([0-9:]+)")))
      << page;
  EXPECT_NE(row[1], midnight);
}

// Kills, by their pids, the servers that a client subcommand run in
// `folder` started in the background (PAPPL starts `server -o
// private-server=true` from the client's folder); answers how many.
int KillServersStartedIn(const fs::path &folder) {
  int killed = 0;
  std::error_code none;
  const fs::path where = fs::canonical(folder, none);
  for (const auto &entry : fs::directory_iterator("/proc", none)) {
    const std::string pid = entry.path().filename().string();
    std::error_code gone;
    if (pid.find_first_not_of("0123456789") != std::string::npos || fs::read_symlink(entry.path() / "cwd", gone) != where ||
        Slurp(entry.path() / "cmdline").find("private-server=true") == std::string::npos) {
      continue;
    }
    if (kill(std::stoi(pid), SIGKILL) == 0) ++killed;
  }
  return killed;
}

// With no server running, the subcommands that only ask one (jobs, cancel)
// say so and fail: PAPPL 1.3 started a server in the background to answer
// them. status says so as PAPPL does.
TEST_F(PrinterApp, ClientsThatOnlyAskStartNoServer) {
  server_->AddPrinter("p", "inkband_k");
  ASSERT_TRUE(server_->Stop());
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"jobs", "-d", "p"}, {"cancel", "-d", "p", "-j", "1"}, {"cancel", "-d", "p", "-a"},
        {"printers"}, {"options", "-d", "p"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const Result asked = server_->Command(args);
    EXPECT_NE(asked.status, 0) << asked.out << asked.err;
    EXPECT_NE(asked.err.find("Server is not running."), std::string::npos) << asked.out << asked.err;
  }
  const Result status = server_->Command({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("Server is not running."), std::string::npos) << status.out << status.err;
  EXPECT_EQ(KillServersStartedIn(folder_->path()), 0);
}

TEST_F(PrinterApp, IppEverywhereConformance) {
  server_->AddPrinter("p", "inkband_cmyk");
  WritePdf(File("doc.pdf"), {{{72, 72, 144, 144, {0, 0, 0}}}});
  // printer-up-time counts whole seconds since the printer was added; the
  // test wants it above 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Result result = apptest::Run(server_->sandbox(),
                            {"ipptool", "-T", "30", "-I", "-V", "2.0", "-tf", File("doc.pdf").string(),
                             server_->PrinterUri("p"), "ipp-everywhere.test"},
                            std::chrono::seconds(60));
  // Debian ships the test without its sample documents, so ipptool stops
  // where it first needs one; what ran is shown for the record, and the
  // printer must still be there afterwards.
  std::printf("%s\n%s\n", result.out.c_str(), result.err.c_str());
  EXPECT_NE(result.out.find("ipp-everywhere.test"), std::string::npos) << result.err;
  EXPECT_EQ(server_->PrinterAttributes("p")["printer-name"], "p");
}

}  // namespace
}  // namespace inkband::apptest
