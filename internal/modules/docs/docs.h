// The documents module: the user's important papers filed in a tree of
// folders, and the attachments of journal entries. The files themselves are
// blobs of the attachment store; this module keeps only the records that
// describe and place them ("doc", "folder", "attach"), a starter set of
// folders per book type (action "docs_init") and the category table
// (calculation "doc_categories").
//
// Every function here only reads the book it is given and returns values;
// the tables are constant data. Stateless and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"

namespace qv::docs {

// Registers, for every book type, the kinds "doc", "folder" (with its
// may-delete check) and "attach", the action "docs_init" and the
// calculation "doc_categories". A name already taken stops the program.
void Register(modules::Registry& r);

// ---- tables ---------------------------------------------------------------------

// One document category: the key records store and its display names.
struct Category {
  std::string_view key, zh, en;
};
inline constexpr std::array<Category, 12> kCategories = {{
    {"id", "身份证件", "ID documents"},
    {"tax_return", "以前年度税表", "Prior tax returns"},
    {"property", "房产文件", "Property papers"},
    {"insurance", "保险", "Insurance"},
    {"bank", "银行 / 投资对账单", "Bank & investment statements"},
    {"legal", "法律文件 / 遗嘱 / 信托", "Legal / will / trust"},
    {"formation", "公司成立文件（Articles、EIN）", "Formation (Articles, EIN letter)"},
    {"agreement", "运营协议 / 合同", "Operating agreement / contracts"},
    {"license", "执照许可", "Licenses & permits"},
    {"payroll", "工资 / 人事", "Payroll & HR"},
    {"receipt", "票据", "Receipts"},
    {"other", "其他", "Other"},
}};
bool IsCategory(std::string_view key);

// One starter folder: Simplified, English and Traditional name, category.
struct Starter {
  std::string_view zh, en, zh_hant, cat;
};
inline constexpr std::array<Starter, 8> kPersonalFolders = {{
    {"证件", "Identity documents", "證件", "id"},
    {"报税文件", "Tax returns", "報稅文件", "tax_return"},
    {"保险", "Insurance", "保險", "insurance"},
    {"房产", "Property", "房產", "property"},
    {"车辆", "Vehicles", "車輛", "other"},
    {"银行与投资", "Bank & investments", "銀行與投資", "bank"},
    {"遗嘱与信托", "Will & trust", "遺囑與信託", "legal"},
    {"合同", "Contracts", "合約", "agreement"},
}};
inline constexpr std::array<Starter, 7> kBusinessFolders = {{
    {"成立文件", "Formation", "成立文件", "formation"},
    {"报税文件", "Tax returns", "報稅文件", "tax_return"},
    {"合同", "Contracts", "合約", "agreement"},
    {"执照许可", "Licenses", "執照許可", "license"},
    {"保险", "Insurance", "保險", "insurance"},
    {"银行对账单", "Bank statements", "銀行對帳單", "bank"},
    {"工资人事", "Payroll & HR", "薪資人事", "payroll"},
}};

// ---- records --------------------------------------------------------------------
// Every field is always written, in declared order.

struct Folder {
  std::string ID;
  std::string Name;    // at most 80 characters, required
  std::string Parent;  // enclosing folder id; empty = top level
  std::string Cat;     // category proposed for files put here
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Folder& v);

struct Doc {
  std::string ID;
  std::string Title;     // at most 120 characters
  std::string Category;  // one of the category keys
  int Year = 0;          // 0 = none, else 1900..2100
  std::string Blob;      // attachment id
  std::string Mime;      // at most 100 characters
  std::int64_t Size = 0;
  std::string Filename;  // at most 200 characters
  std::string Note;      // at most 500 characters
  std::string Expires;   // "YYYY-MM-DD" or empty
  std::string Folder;    // folder id or empty
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Doc& v);

// An attachment of a journal entry. Other modules write this record
// directly with exactly these six keys.
struct Attach {
  std::string ID;
  std::string Entry;  // entry id of the same book
  std::string Blob;
  std::string Mime;
  std::int64_t Size = 0;
  std::string Filename;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Attach& v);

// ---- validators (the record routes call them through the registry) -------------

// The folder to store, or: "err.bad_request" (body, unknown category),
// "err.name_required", "err.bad_folder" (parent missing, its chain passing
// through the folder itself, or more than 9 ancestors). An empty category
// becomes "other".
base::Result<Folder> validateFolder(const ledger::Book& book, std::string_view id, std::string_view raw);
// "err.folder_not_empty" while a document or a folder names it.
base::Status folderCanDelete(const ledger::Book& book, std::string_view id);
// The document to store, or "err.bad_request" (body, category, blob id,
// year, unknown folder), "err.name_required" (no title and no file name),
// "err.bad_date" (expiry).
base::Result<Doc> validateDoc(const ledger::Book& book, std::string_view id, std::string_view raw);
// The attachment to store, or "err.bad_request" (body, unknown entry, blob id).
base::Result<Attach> validateAttach(const ledger::Book& book, std::string_view id, std::string_view raw);

// ---- action and calculation ------------------------------------------------------

// The starter folders for the body {"lang": text}: one "rec.put" each, or
// none while the book holds any folder. Names in English for "en", in
// Traditional Chinese for "zh-Hant", else in Simplified Chinese.
// "err.bad_request" for a bad body; an internal error when no id can be made.
base::Result<modules::ActionResult> docsInit(const ledger::Book& book, std::string_view raw);
// The category table as [{"key","zh","en"}] in table order.
base::Json docCategories();

// What goes with an entry that is deleted: a "rec.del" of each attachment
// record that names it, and, for a file nothing else in the book holds
// (no receipt, document or other attachment), a "rec.put" of a document in
// the "receipt" category at the top level, so the file stays listed in the
// documents page: titled by its file name without the extension, of the
// entry's year, with a note naming the entry. Nothing for an unknown entry;
// an internal error when no id can be made.
base::Result<std::vector<modules::Op>> EntryGone(const ledger::Book& book, std::string_view entry);

}  // namespace qv::docs
