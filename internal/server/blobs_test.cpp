#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "internal/server/module_test_util.h"

namespace qv::server {
namespace {

using base::Json;
using testing::Reply;
using namespace std::string_literals;

const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"s;
const std::string kPdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
const std::string kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

class BlobRoutes : public testing::ModuleAPI {
 protected:
  void SetUp() override {
    ModuleAPI::SetUp();
    id_ = NewBook();
  }
  Reply Put(std::string body, const std::string& mime, const std::string& book = "") {
    return Upload(BookPath(book.empty() ? id_ : book, "/blobs"), std::move(body), {{"X-Mime", mime}});
  }
  Reply Fetch(const std::string& blob, const std::string& mime, const std::string& book = "") {
    return Get(BookPath(book.empty() ? id_ : book, "/blobs/" + blob), {{"mime", mime}});
  }
  std::string id_;
};

TEST_F(BlobRoutes, UploadTakesTheDeclaredTypeTrimmedAndLowered) {
  auto r = Put(kPng, " IMAGE/PNG ");
  ASSERT_EQ(r.status, 200) << r.res.body;
  std::string blob = r.json().value("blob", "");
  EXPECT_TRUE(store::ValidBlobID(blob)) << blob;
  EXPECT_EQ(r.json(), (Json{{"blob", blob}, {"mime", "image/png"}, {"size", kPng.size()}}));

  auto again = Put(kPng, "image/png");
  EXPECT_EQ(again.json().value("blob", ""), blob) << "the same bytes are stored once";
  std::string other = NewBook("personal", "US", "Other");
  EXPECT_NE(Put(kPng, "image/png", other).json().value("blob", ""), blob);
}

TEST_F(BlobRoutes, UploadRefusals) {
  struct Case {
    const char* name;
    std::string body;
    std::string mime;
    const char* error;
  };
  const std::string html = "<html><body>hi</body></html>";
  const Case cases[] = {
      {"pdf declared as png", kPdf, "image/png", "err.bad_file_type"},
      {"html declared as csv", html, "text/csv", "err.bad_file_type"},
      {"html declared as binary", html, "application/octet-stream", "err.bad_file_type"},
      {"type not allowed", "words", "text/html", "err.bad_file_type"},
      {"no type", "words", "", "err.bad_file_type"},
      {"empty body", "", "text/plain", "err.file_too_large"},
      {"over the upload cap", std::string(kUploadBodyCap + 1, 'a'), "text/plain", "err.file_too_large"},
  };
  for (const auto& c : cases) {
    auto r = Put(c.body, c.mime);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(Put("PK\x03\x04\x14\x00\x06\x00"s, kXlsx).status, 200) << "a workbook sniffs as a ZIP archive";
  EXPECT_EQ(Put(kPdf, "application/pdf").status, 200);
}

TEST_F(BlobRoutes, DownloadsCarryTheirOwnHeaders) {
  std::string blob = Put(kPng, "image/png").json().value("blob", "");
  ASSERT_FALSE(blob.empty());
  struct Case {
    std::string mime;
    std::string type;
    std::string disposition;
    std::string policy;
  };
  const std::string sandboxed = "default-src 'none'; img-src 'self'; frame-ancestors 'self'; sandbox";
  const Case cases[] = {
      {"text/html", "application/octet-stream", "attachment; filename=\"file\"", sandboxed},
      {"", "application/octet-stream", "attachment; filename=\"file\"", sandboxed},
      {"image/jpeg", "image/jpeg", "inline", sandboxed},
      {"text/plain", "text/plain", "attachment; filename=\"file\"", sandboxed},
      {"application/pdf", "application/pdf", "inline", "default-src 'none'; frame-ancestors 'self'"},
  };
  for (const auto& c : cases) {
    auto r = Fetch(blob, c.mime);
    ASSERT_EQ(r.status, 200) << c.mime;
    EXPECT_EQ(r.res.body, kPng);
    EXPECT_EQ(r.res.header("Content-Type"), c.type) << c.mime;
    EXPECT_EQ(r.res.header("Content-Disposition"), c.disposition) << c.mime;
    EXPECT_EQ(r.res.header_values("Content-Security-Policy"), std::vector<std::string>{c.policy}) << c.mime;
    EXPECT_EQ(r.res.header_values("X-Frame-Options"), std::vector<std::string>{"SAMEORIGIN"});
    EXPECT_EQ(r.res.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.res.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(BlobRoutes, UnreadableAttachmentsAreNotFound) {
  std::string blob = Put(kPng, "image/png").json().value("blob", "");
  std::string other = NewBook("personal", "US", "Other");
  for (const std::string& bid : {std::string(64, '0'), std::string("nothex"), [&] {
                                   std::string up = blob;
                                   for (auto& c : up)
                                     c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                   return up;
                                 }()}) {
    EXPECT_EQ(Fetch(bid, "image/png").error(), "err.not_found") << bid;
  }
  EXPECT_EQ(Fetch(blob, "image/png", other).error(), "err.not_found") << "another book's attachment";
}

}  // namespace
}  // namespace qv::server
