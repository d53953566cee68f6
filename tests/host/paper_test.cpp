#include <inkband/host/paper.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace inkband::host {
namespace {

TEST(Paper, ParsesNamesAndSizes) {
  const struct {
    const char *text;
    double width, height;  // 0: refused
  } cases[] = {
      {"A4", 210, 297},         {"a4", 210, 297},        {"LETTER", 215.9, 279.4}, {"legal", 215.9, 355.6},
      {"4x6in", 101.6, 152.4},  {"4X6IN", 101.6, 152.4}, {"100x150", 100, 150},    {"100x150mm", 100, 150},
      {"8.5x11in", 215.9, 279.4}, {"2000x20000", 2000, 20000},
      {"2000.5x100", 0, 0},     {"100x20001", 0, 0},     {"0x100", 0, 0},          {"-5x100", 0, 0},
      {"10xfoo", 0, 0},         {"x100", 0, 0},          {"100x", 0, 0},           {"nanxnan", 0, 0},
      {"A7", 0, 0},             {"", 0, 0},              {"mm", 0, 0},             {"10x10cm", 0, 0},
  };
  for (const auto &c : cases) {
    const std::optional<PaperSize> paper = ParsePaper(c.text);
    if (c.width == 0) {
      EXPECT_FALSE(paper) << c.text;
      continue;
    }
    ASSERT_TRUE(paper) << c.text;
    EXPECT_NEAR(paper->widthMm, c.width, 1e-9) << c.text;
    EXPECT_NEAR(paper->heightMm, c.height, 1e-9) << c.text;
  }
}

// Every named size parses by its name, and the size its print-system name
// ends with ("..._210x297mm") is its own.
TEST(Paper, NamedSizesAgreeWithTheirMediaNames) {
  ASSERT_EQ(NamedPapers().size(), 7u);
  for (const NamedPaper &paper : NamedPapers()) {
    const std::string pwg(paper.pwgName);
    const std::optional<PaperSize> byName = ParsePaper(paper.name);
    const std::optional<PaperSize> byMedia = ParsePaper(pwg.substr(pwg.rfind('_') + 1));
    ASSERT_TRUE(byName && byMedia) << paper.name;
    EXPECT_EQ(byName->widthMm, paper.size.widthMm) << paper.name;
    EXPECT_NEAR(byMedia->widthMm, paper.size.widthMm, 1e-9) << paper.name;
    EXPECT_NEAR(byMedia->heightMm, paper.size.heightMm, 1e-9) << paper.name;
    EXPECT_LT(paper.size.widthMm, paper.size.heightMm) << paper.name;
  }
}

TEST(Paper, PagesInPixels) {
  const PageGeometry a4 = PageInPixels({210, 297}, 600);
  EXPECT_EQ(a4.width, 4961);
  EXPECT_EQ(a4.height, 7016);
  EXPECT_EQ(a4.dpi, 600);
  EXPECT_EQ(a4.left, 0);
  EXPECT_EQ(a4.top, 0);
  EXPECT_EQ(a4.printableWidth, 4961);
  EXPECT_EQ(a4.printableHeight, 7016);

  // Landscape turns the sheet; margins lie on the turned sheet.
  const PageGeometry turned =
      PageInPixels({210, 297}, 300, Orientation::Landscape, {.left = 3, .top = 5, .right = 4.2, .bottom = 12.7});
  EXPECT_EQ(turned.sheet.widthMm, 297);
  EXPECT_EQ(turned.sheet.heightMm, 210);
  EXPECT_EQ(turned.width, 3508);
  EXPECT_EQ(turned.height, 2480);
  EXPECT_EQ(turned.left, 35);   // 3 mm = 35.4 pixels
  EXPECT_EQ(turned.top, 59);    // 5 mm = 59.1
  EXPECT_EQ(turned.printableWidth, 3508 - 35 - 50);    // 4.2 mm = 49.6
  EXPECT_EQ(turned.printableHeight, 2480 - 59 - 150);  // 12.7 mm = 150

  // Margins that meet leave nothing printable; nonsense lengths stay in range.
  const PageGeometry meet = PageInPixels({100, 100}, 254, Orientation::Portrait, {.left = 60, .top = 200, .right = 60});
  EXPECT_EQ(meet.left, 600);
  EXPECT_EQ(meet.top, 1000);
  EXPECT_EQ(meet.printableWidth, 0);
  EXPECT_EQ(meet.printableHeight, 0);
  const PageGeometry odd = PageInPixels({-1, 1e300}, 600, Orientation::Portrait, {.left = NAN});
  EXPECT_EQ(odd.width, 0);
  EXPECT_EQ(odd.height, INT32_MAX);
  EXPECT_EQ(odd.left, 0);
}

// Content is centred; a landscape picture on portrait paper is turned when
// that makes it larger, or, at its own size, when it then loses less.
TEST(Paper, PlacesContentTurnedWhereItFitsBetter) {
  const PageGeometry page = PageInPixels({100, 200}, 254);  // 1000 x 2000 pixels
  const struct {
    double width, height;
    bool fit, mayTurn;
    Placement want;
  } cases[] = {
      {400, 300, true, true, {true, 1000.0 / 300, 0, 333, 1000, 1333}},     // landscape: turned, larger
      {400, 300, true, false, {false, 2.5, 0, 625, 1000, 750}},             // not allowed to turn
      {300, 400, true, true, {false, 1000.0 / 300, 0, 333, 1000, 1333}},    // portrait stays
      {500, 500, true, true, {false, 2, 0, 500, 1000, 1000}},               // square stays
      {600, 400, false, true, {false, 1, 200, 800, 600, 400}},              // fits as it is
      {1800, 900, false, true, {true, 1, 50, 100, 900, 1800}},              // fits turned only
      {1800, 1500, false, true, {true, 1, -250, 100, 1500, 1800}},          // fits neither way: turned loses less
      {3000, 3000, false, true, {false, 1, -1000, -500, 3000, 3000}},
  };
  for (const auto &c : cases) {
    const Placement got = PlaceOnPage(c.width, c.height, page, c.fit, c.mayTurn);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + (c.fit ? " fit" : " own size");
    EXPECT_EQ(got.turned, c.want.turned) << what;
    EXPECT_NEAR(got.scale, c.want.scale, 1e-9) << what;
    EXPECT_EQ(got.left, c.want.left) << what;
    EXPECT_EQ(got.top, c.want.top) << what;
    EXPECT_EQ(got.width, c.want.width) << what;
    EXPECT_EQ(got.height, c.want.height) << what;
  }
}

TEST(Paper, WidestSafePage) {
  static_assert(MaxSafePixelWidth() == 11166);
  EXPECT_LE(PageInPixels(*ParsePaper("A4"), 1350).width, MaxSafePixelWidth());
  EXPECT_GT(PageInPixels(*ParsePaper("A3"), 1200).width, MaxSafePixelWidth());
  EXPECT_GT(MaxSafePixelWidth(4), MaxSafePixelWidth(8));
}

}  // namespace
}  // namespace inkband::host
