// Small PDF documents for tests: pages of given sizes (points), contents
// and resources, written out with a correct cross-reference table.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace inkband::test {

struct PdfPage {
  double width, height;
  std::string content, resources = "<< >>";
  std::string entries = "";  // more of the page dictionary, e.g. "/Rotate 90"
};

// `extra` objects are numbered from 3 + 2 * pages; `trailer` holds more of
// the trailer dictionary.
inline std::string MakePdf(const std::vector<PdfPage> &pages, const std::vector<std::string> &extra = {},
                           const std::string &trailer = "") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};  // object n is objects[n - 1]
  std::string kids;
  for (const PdfPage &page : pages) {
    const size_t number = objects.size() + 1;
    kids += std::to_string(number) + " 0 R ";
    std::ostringstream object;
    object << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << page.width << ' ' << page.height << "] /Contents "
           << number + 1 << " 0 R /Resources " << page.resources << ' ' << page.entries << " >>";
    objects.push_back(object.str());
    objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  objects.insert(objects.end(), extra.begin(), extra.end());
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace inkband::test
