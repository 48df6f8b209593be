// PDF documents written by the program itself: a Doc of US Letter pages
// with their drawing, bookmarks, internal links and embedded files, and
// Bytes, which serialises the whole document as one PDF 1.7 file with a
// classic cross-reference table.
//
// Coordinates are points with x from the left edge and y measured downward
// from the top edge; for text y is the baseline, for rectangles, images and
// links the top edge. Grey runs from 0 (black) to 1 (white).
//
// Fonts: F1 Helvetica and F2 Helvetica-Bold for Latin text, F3 for all
// other text: an embedded subset of the process's CJK font (loadCJK) when
// the document drew a glyph of it, otherwise the non-embedded STSong-Light.
// A character that font lacks is drawn from the first of its fallbacks that
// has it, an embedded subset of its own ("F4", "F5", … in order of first
// use); one that no font has from the non-embedded STSong-Light under such
// a name too, so the file keeps every character of the text.
//
// A Doc owns everything reachable from it and belongs to one thread; it
// cannot be copied or moved (its pages point back at it). Building and
// writing cannot fail.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/pdf/subset.h"
#include "internal/pdf/text.h"

namespace qv::pdf {

// An image object of a document: resource name "Im<n>", drawn through
// Page::Image. dict holds the stream dictionary's entries without the
// length; data is already in the form its filter expects.
struct Image {
  int n = 0;    // position in the document's images, from 1
  int obj = 0;  // object number, given by Bytes
  int W = 0;    // pixels
  int H = 0;
  std::string dict;
  std::string data;
};

struct outline {
  std::string title;
  int page = 0;   // 0-based index into Pages
  int level = 0;  // 0: top level; any other: child of the latest top-level item
};

// A link area in PDF coordinates (origin at the bottom-left corner).
struct link {
  double x = 0, y = 0, w = 0, h = 0;
  int page = 0;  // 0-based target page
};

struct embFile {
  std::string name;
  std::string mime;
  std::string data;
};

class Doc;

class Page {
 public:
  explicit Page(Doc* owner) : doc(owner) {}
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  Doc* doc;
  double W = 612;
  double H = 792;
  std::string buf;                        // content stream text
  std::vector<link> links;
  std::vector<const pdf::Image*> imgs;    // drawn images, each once

  // Text with its baseline at y and left edge at x. Latin runs use
  // Helvetica (Helvetica-Bold when bold), the others the CJK font, which has
  // no bold face, or for the characters it lacks the font that has them;
  // each run starts where the previous one ended. Tabs draw as spaces, other
  // control characters are dropped; an empty text draws nothing.
  void TextColor(bool bold, std::string_view text, double x, double y, double size, double grey);
  void Text(bool bold, std::string_view text, double x, double y, double size);
  // Black text that ends at x.
  void TextRight(bool bold, std::string_view text, double x, double y, double size);
  void Line(double x1, double y1, double x2, double y2, double width, double grey);
  // A filled rectangle with its top-left corner at (x, y).
  void Rect(double x, double y, double w, double h, double grey);
  // The stroked outline of such a rectangle.
  void Box(double x, double y, double w, double h, double width, double grey);
  // Draws an image of this page's document scaled to w × h points, top-left
  // corner at (x, y). An image of another document draws nothing: its object
  // number would name something else in this file.
  void Image(const pdf::Image& img, double x, double y, double w, double h);
  // A clickable area, top-left corner at (x, y), that shows the target page.
  // A target that is not a page when the document is written is left out.
  void Link(double x, double y, double w, double h, int page);

 private:
  // The start of the last Latin text drawn ("BT <grey> g /F1 <size> Tf 1 0 0
  // 1 "): a table draws every cell with the same one.
  std::string start_;
  double startGrey_ = -1, startSize_ = -1;
  bool startBold_ = false;
};

class Doc {
 public:
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  std::string Title;
  std::vector<std::unique_ptr<Page>> Pages;
  std::vector<std::unique_ptr<pdf::Image>> images;  // in creation order
  std::vector<outline> outlines;
  std::vector<embFile> files;
  std::optional<fontUse> cjk;  // absent when there is no CJK font
  // The further fonts of the text that cjk's font lacks, in order of first
  // use, resources "F4", "F5", …: a subset of one of its fallbacks, or none
  // (the non-embedded STSong-Light) for characters no font has.
  std::vector<std::optional<fontUse>> more;

  // The font that measures and draws non-Latin text (nullptr: none).
  const ttFont* font() const { return cjk ? cjk->f : nullptr; }

  // A new blank 612 × 792 page at the end; the reference stays valid for the
  // life of the document.
  Page& AddPage();
  // An image from JPEG, PNG or GIF bytes, appended to `images` as number
  // images.size() + 1. An upright JPEG that is not CMYK goes in byte for
  // byte; a turned (Exif) or CMYK JPEG is decoded, turned upright and
  // encoded again as RGB at quality 85; a PNG or a GIF's first frame is
  // drawn over white and stored as deflated RGB. Every failure (another
  // format, damaged data, a picture above kMaxImagePixels that would need
  // decoding) is "unsupported image" and leaves the document as it was. The
  // pointer stays valid for the life of the document.
  base::Result<const pdf::Image*> AddImage(std::string_view bytes);
  // An embedded file (written as it is, uncompressed).
  void Attach(std::string name, std::string mime, std::string data);
  // A bookmark; level 0 is top level, any other level a child of the latest
  // top-level bookmark. Page indexes outside the document are clamped to
  // its first or last page when written.
  void Outline(std::string title, int page, int level);
  // The whole PDF file. A document without pages first gets one blank page;
  // nothing else changes, so Bytes may be called again.
  std::string Bytes();
  // Bytes for the last time: each page's drawing is let go once written, so
  // a long document is not held twice. The document keeps its pages, empty.
  std::string Finish();

 private:
  std::string write(bool release);
  // The index in `more` of the font f (nullptr: STSong-Light), added on
  // first use.
  std::size_t moreFont(const ttFont* f);
  friend class Page;
  friend Doc New(std::string_view title, const ttFont* font);
  Doc(std::string_view title, const ttFont* font);
};

// A document with the process's CJK font (loadCJK) and no pages.
Doc New(std::string_view title);
// The same with the given font; nullptr means no CJK font.
Doc New(std::string_view title, const ttFont* font);

// A PDF string: "(…)" literal when every character is 32 … 127, otherwise
// "<FEFF…>" UTF-16BE hexadecimal.
std::string pdfString(std::string_view text);
// Every character outside 32 … 126 replaced by "_".
std::string asciiName(std::string_view text);
// zlib format at the default level.
std::string deflate(std::string_view data);

}  // namespace qv::pdf
