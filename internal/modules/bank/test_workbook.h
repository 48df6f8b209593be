// Workbooks and ZIP archives made in memory for the bank tests.
#pragma once

#include <zip.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::modules::bank::testing {

// An archive built with libzip, members deflated in the order given.
inline std::string makeZip(const std::vector<std::pair<std::string, std::string>>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buf);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, data] : members) {
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(za), 0);
  zip_stat_t st;
  zip_source_stat(buf, &st);
  std::string out(st.size, '\0');
  zip_source_open(buf);
  zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

// A workbook of one sheet, with a shared-string table when one is given.
inline std::string xlsx(const std::string& sheet, const std::string& shared = "") {
  std::vector<std::pair<std::string, std::string>> m{{"[Content_Types].xml", "<Types/>"}};
  if (!shared.empty()) m.emplace_back("xl/sharedStrings.xml", shared);
  m.emplace_back("xl/worksheets/sheet1.xml", sheet);
  return makeZip(m);
}

}  // namespace qv::modules::bank::testing
