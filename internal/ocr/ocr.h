// Text recognition through the outside program `tesseract`, which the user
// installs; we ship no engine of our own. The program is found on the
// search path (absolute entries only) or at a few fixed install places, and
// runs with an argument vector in a private temporary directory, the image
// on its standard input, its process group killed at the time limit.
//
// Also reads the QR codes of an image (zxing-cpp, linked in).
//
// Thread-safe. The one piece of state is the language list, computed once
// per process; a language pack installed later is seen after a restart.
// Errors are plain English texts ("tesseract not installed", "ocr failed"),
// never message keys: callers add their own prefix.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qv::ocr {

// Error texts of a recognition run, for callers that tell them apart.
inline constexpr std::string_view kNotInstalled = "tesseract not installed";
inline constexpr std::string_view kFailed = "ocr failed";
inline constexpr std::string_view kTimedOut = "ocr timed out";

// Whether the program can be found; searched anew on every call.
bool Available();

// The value of the program's "-l" option: "eng", then "+chi_sim" and
// "+chi_tra" for the packs the program lists. "eng" when the program is
// missing, fails or runs over its limit. Computed on the first call; calls
// made meanwhile wait for it and get the same text.
std::string Langs();

// A grey PNG prepared for recognition: turned upright as a JPEG's EXIF
// orientation says (as a phone's portrait photo is shown), large photos
// scaled down to 4096 pixels on their longer side (averaging the pixels
// each output pixel covers), narrow images enlarged to 1400 pixels wide,
// contrast stretched to 0..255. Only JPEG, PNG and GIF are prepared;
// anything else (a PDF, a broken image, an image of no pixels or of more
// than 64,000,000) comes back unchanged. Never fails.
std::string Prepare(std::string_view image);

// Runs the program over the image as given with page segmentation `mode`
// and returns its standard output unchanged. Errors: "tesseract not
// installed"; "ocr timed out" when it is killed at the time limit; "ocr
// failed" when it cannot start or exits with a failure (its standard error
// is not reported: it may echo paths and is of no use to the user).
base::Result<std::string> TextPSM(std::string_view image, std::string_view mode);

// The "-l" value for a document printed in English alone (a US tax form):
// the Chinese models, when installed, only add wrong guesses for its
// digits.
inline constexpr std::string_view kEnglish = "eng";

// TextPSM(Prepare(image), "6"): one uniform block of text, in the
// languages `langs` ("" for Langs()).
base::Result<std::string> Text(std::string_view image, std::string_view langs = {});

// The languages a picture is read in first: English alone, or every
// installed language at once (Langs()).
enum class First { English, Every };

// The text of a receipt or document photo, prepared as Text prepares it,
// read in the languages it needs. First::Every reads it in every installed
// language at once, as Text does. First::English reads it in English alone
// (in about a third of the time the Chinese models add), and a second time
// in every installed language when the English reading asks for them:
//   - it read too little: fewer than 20 letters and digits;
//   - it names a Chinese currency: "¥", "RMB", "CNY", "NT$" or "TWD";
//   - it is unsure of its letters: a fifth or more of them lie in words
//     read with a confidence under 60, as Chinese characters read as Latin
//     letters are.
// The text is the last reading's. Errors as TextPSM's, of the first reading;
// when the second one fails, the first one's text is kept.
base::Result<std::string> ReadText(std::string_view image, First first);

// One recognised word and where it stands, in pixels of the image the
// program read; the block, paragraph and line numbers group words into the
// lines the program found.
struct Word {
  std::string text;
  int left = 0, top = 0, width = 0, height = 0;
  int block = 0, par = 0, line = 0;
  // How sure the program is of the word, 0 to 100; -1 when it did not say.
  double conf = -1;
};

// What a reading with positions gives: the words in reading order and the
// text they make (a line per line, a blank line between blocks). A program
// that prints no word table (an older one) leaves `words` empty and its
// output as `text`.
struct Page {
  std::vector<Word> words;
  std::string text;
};

// The program's word table ("tsv" output) as words: every row of level 5
// with a text that is not blank. nullopt when the output is no such table
// (its header row is missing).
std::optional<std::vector<Word>> ParseTSV(std::string_view tsv);

// The words as lines of text, words joined by a blank.
std::string WordsText(const std::vector<Word>& words);

// Runs the program as TextPSM does, asking for the word table.
base::Result<std::string> TSVPSM(std::string_view image, std::string_view mode, std::string_view langs = {});

// TSVPSM(Prepare(image), "6") as a Page, in the languages `langs` ("" for
// Langs()). Errors as TextPSM's.
base::Result<Page> Words(std::string_view image, std::string_view langs = {});

// HEIC/HEIF photos (and anything an installed converter takes for one) to
// JPEG through a converter installed on the computer: heif-convert, else
// ImageMagick told the input format. The photo is worked on in an owner-
// only work folder, removed on every way out; each converter runs at most
// `limit`. Errors: "not a HEIF file" (no ISO media "ftyp" box), "no HEIC
// converter" (none installed, or none gave a JPEG), or the work folder's
// failure.
base::Result<std::string> HEICToJPEG(std::string_view heic, std::chrono::milliseconds limit);
inline constexpr std::string_view kNoHEICConverter = "no HEIC converter";
// Whether the bytes open as an ISO media file (HEIC/HEIF among them).
bool IsHEIF(std::string_view data);

// The text layer of a PDF through poppler's pdftotext, page layout kept,
// when it is installed (search path, then the usual install places). A
// scanned PDF gives little or no text. Errors: "pdftotext not installed",
// "pdf text failed" (not a PDF it can read), "pdf text timed out" (60 s).
base::Result<std::string> PDFText(std::string_view pdf);
// The words of a PDF's text layer with where they stand (pdftotext's word
// boxes), as Words gives a photo's: in lines across the page (a word whose
// middle lies within a line's height is on it, whatever column it stands
// in), left to right, pages one below the other; positions in quarter
// points, confidence unknown (-1), the text a line per line. A scanned PDF
// gives no words. Errors as PDFText's.
base::Result<Page> PDFWords(std::string_view pdf);
// Whether a PDF text reader can be found.
bool PDFTextAvailable();

// The texts of the QR codes in an image, in the order they are found, as
// UTF-8. Read from the same images Prepare reads (JPEG, PNG, GIF of 1 to
// 40,000,000 pixels); anything else, and an image without a readable code,
// gives none. Never fails. Stands in for the browser's barcode detector,
// which not every browser has.
std::vector<std::string> QRCodes(std::string_view image);

// Whether a vision engine of the operating system (which also reads HEIC
// and HEIF photos) is at hand: never on this platform, so callers refuse
// what only such an engine could read.
bool VisionAvailable();

// Seams for tests. Not for production callers.
namespace testing {

// Where the program is looked for: a list in PATH's form and the fixed
// candidates tried after it. nullopt restores the process's PATH and the
// built-in list.
struct SearchList {
  std::string path;
  std::vector<std::string> candidates;
};
void set_search(std::optional<SearchList> list);

// Time limits of "--list-langs" (10 s) and of a recognition run (90 s).
void set_limits(std::chrono::milliseconds list_langs, std::chrono::milliseconds recognise);
void reset_limits();

// Forgets the language list, so the next Langs call runs the program again.
void reset_langs();

}  // namespace testing
}  // namespace qv::ocr
