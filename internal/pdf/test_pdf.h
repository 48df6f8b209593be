// Reading back what the writer made, for the package's tests: a file's
// objects through its cross-reference table, compressed streams, and the
// poppler and qpdf programs (tests that need one skip when it is absent).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/platform/platform.h"

namespace qv::pdf::testing {

inline std::string inflate(std::string_view data) {
  std::string out(std::max<std::size_t>(64, data.size() * 8), '\0');
  for (;;) {
    uLongf len = out.size();
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()));
    if (rc == Z_BUF_ERROR) {
      out.resize(out.size() * 4);
      continue;
    }
    if (rc != Z_OK) return "<inflate failed>";
    out.resize(len);
    return out;
  }
}

// A written file read back through its cross-reference table.
struct Parsed {
  std::size_t size = 0;                  // /Size
  std::vector<std::string> xref;         // entry lines, from object 0
  std::map<int, std::string> body;       // plain objects; for streams the dictionary
  std::map<int, std::string> stream;     // stream data as written
  std::string trailer;
};

inline Parsed parse(const std::string& pdf) {
  Parsed p;
  std::size_t sx = pdf.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  std::size_t xref = std::stoul(pdf.substr(sx + 10));
  EXPECT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
  std::size_t at = pdf.find('\n', xref + 5);
  p.size = std::stoul(pdf.substr(xref + 7, at - xref - 7));
  ++at;
  for (std::size_t i = 0; i < p.size; ++i, at += 20) {
    p.xref.push_back(pdf.substr(at, 20));
    if (i == 0 || p.xref.back().substr(11) != "00000 n \n") continue;
    std::size_t off = std::stoul(p.xref.back().substr(0, 10));
    std::string head = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(off, head.size(), head), 0) << "object " << i << " not at its offset";
    std::size_t lineEnd = pdf.find('\n', off + head.size());
    std::string first = pdf.substr(off + head.size(), lineEnd - off - head.size());
    if (pdf.compare(lineEnd + 1, 7, "stream\n") == 0) {
      std::size_t lenAt = first.rfind("/Length ");
      EXPECT_TRUE(lenAt != std::string::npos && first.ends_with(" >>")) << first;
      std::size_t len = std::stoul(first.substr(lenAt + 8));
      p.body[static_cast<int>(i)] = first;
      p.stream[static_cast<int>(i)] = pdf.substr(lineEnd + 8, len);
      EXPECT_EQ(pdf.compare(lineEnd + 8 + len, 18, "\nendstream\nendobj\n"), 0) << "object " << i;
    } else {
      EXPECT_EQ(pdf.compare(lineEnd, 8, "\nendobj\n"), 0) << "object " << i;
      p.body[static_cast<int>(i)] = first;
    }
  }
  p.trailer = pdf.substr(at);
  return p;
}

// Runs a program that tests read PDF files with; nullopt when it is not
// installed.
inline std::optional<platform::RunResult> tool(const std::string& name, std::vector<std::string> args) {
  std::string path = platform::find_program(name);
  if (path.empty()) return std::nullopt;
  platform::RunOptions opt;
  opt.argv = {path};
  opt.argv.insert(opt.argv.end(), args.begin(), args.end());
  opt.private_tmp = false;
  // The reader is not what is tested: its limit only keeps a hang from
  // stopping the run, and a busy machine may read a long volume slowly.
  opt.timeout = std::chrono::minutes(4);
  auto r = platform::run_program(opt);
  EXPECT_TRUE(r) << name << ": " << r.error().message();
  if (!r) return std::nullopt;
  return *r;
}

#define TOOL_OR_SKIP(var, name, ...)                             \
  auto var = ::qv::pdf::testing::tool(name, __VA_ARGS__);        \
  if (!var) GTEST_SKIP() << name << " is not installed";

inline std::string save(const base::TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = base::join_path(dir.path(), name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Collapses runs of white space, so column layouts compare as words.
inline std::string words(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
    if (space) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A page rendered by pdftoppm: binary PGM (grey) or PPM (colour).
struct Raster {
  int w = 0, h = 0, channels = 0;
  std::string px;
  // Channel c of the pixel at (x, y); 0 outside the picture.
  int at(int x, int y, int c = 0) const {
    if (x < 0 || y < 0 || x >= w || y >= h || c >= channels) return 0;
    return static_cast<unsigned char>(px[(static_cast<std::size_t>(y) * w + x) * channels + c]);
  }
};

inline std::optional<Raster> readPnm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  Raster r;
  int maxval = 0;
  in >> magic >> r.w >> r.h >> maxval;
  if ((magic != "P5" && magic != "P6") || maxval != 255 || !in) return std::nullopt;
  r.channels = magic == "P5" ? 1 : 3;
  r.px = bytes.substr(static_cast<std::size_t>(in.tellg()) + 1);
  if (r.px.size() != static_cast<std::size_t>(r.w) * r.h * r.channels) return std::nullopt;
  return r;
}

// Page `page` (from 1) of the file at `path` at 72 dots per inch, so a
// pixel is a point; nullopt when pdftoppm is not installed.
inline std::optional<Raster> render(const base::TempDir& dir, const std::string& path, int page, bool grey) {
  std::string prefix = base::join_path(dir.path(), "render");
  std::vector<std::string> args = {"-r", "72", "-f", std::to_string(page), "-l", std::to_string(page),
                                   "-singlefile"};
  if (grey) args.push_back("-gray");
  args.push_back(path);
  args.push_back(prefix);
  auto run = tool("pdftoppm", args);
  if (!run) return std::nullopt;
  EXPECT_EQ(run->exit_code, 0) << run->err;
  auto bytes = base::read_file(prefix + (grey ? ".pgm" : ".ppm"));
  EXPECT_TRUE(bytes);
  if (!bytes) return std::nullopt;
  auto r = readPnm(*bytes);
  EXPECT_TRUE(r) << "pdftoppm wrote no PNM";
  return r;
}

}  // namespace qv::pdf::testing
