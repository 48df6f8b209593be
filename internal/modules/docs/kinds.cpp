// The three record kinds and their checks. A check never looks into the
// attachment store: the blob id only has to have the store's form.
#include <algorithm>

#include "internal/modules/docs/docs.h"
#include "internal/store/store.h"

namespace qv::docs {
namespace {

base::Error Bad() { return modules::V("err.bad_request"); }

// The tree is at most 10 levels deep: a folder has at most 9 ancestors.
constexpr int kMaxAncestors = 9;

}  // namespace

bool IsCategory(std::string_view key) {
  return std::ranges::any_of(kCategories, [key](const Category& c) { return c.key == key; });
}

void Folder::bind(base::json::Fields& f) { f("id", ID)("name", Name)("parent", Parent)("cat", Cat); }

void to_json(base::Json& j, const Folder& v) {
  j = base::Json{{"id", v.ID}, {"name", v.Name}, {"parent", v.Parent}, {"cat", v.Cat}};
}

void Doc::bind(base::json::Fields& f) {
  f("id", ID)("title", Title)("category", Category)("year", Year)("blob", Blob)("mime", Mime)("size", Size)(
      "filename", Filename)("note", Note)("expires", Expires)("folder", Folder);
}

void to_json(base::Json& j, const Doc& v) {
  j = base::Json{{"id", v.ID},     {"title", v.Title},     {"category", v.Category}, {"year", v.Year},
                 {"blob", v.Blob}, {"mime", v.Mime},       {"size", v.Size},         {"filename", v.Filename},
                 {"note", v.Note}, {"expires", v.Expires}, {"folder", v.Folder}};
}

void Attach::bind(base::json::Fields& f) {
  f("id", ID)("entry", Entry)("blob", Blob)("mime", Mime)("size", Size)("filename", Filename);
}

void to_json(base::Json& j, const Attach& v) {
  j = base::Json{{"id", v.ID},     {"entry", v.Entry}, {"blob", v.Blob},
                 {"mime", v.Mime}, {"size", v.Size},   {"filename", v.Filename}};
}

base::Result<Folder> validateFolder(const ledger::Book& book, std::string_view id, std::string_view raw) {
  Folder f;
  TRY(modules::Decode(raw, f));
  f.Name = modules::Text(f.Name, 80);
  f.ID = std::string(id);
  if (f.Name.empty()) return std::unexpected(modules::V("err.name_required"));
  if (f.Cat.empty()) f.Cat = "other";
  if (!IsCategory(f.Cat)) return std::unexpected(Bad());
  // Only the written folder's own chain is walked; the counter also ends a
  // loop that older records may already hold.
  std::string p = f.Parent;
  for (int n = 0; !p.empty(); ++n) {
    Folder up;
    if (p == id || n >= kMaxAncestors || !book.Rec("folder", p, up))
      return std::unexpected(modules::V("err.bad_folder"));
    p = std::move(up.Parent);
  }
  return f;
}

base::Status folderCanDelete(const ledger::Book& book, std::string_view id) {
  for (const auto& d : ledger::RecAll<Doc>(book, "doc"))
    if (d.Folder == id) return std::unexpected(modules::V("err.folder_not_empty"));
  for (const auto& f : ledger::RecAll<Folder>(book, "folder"))
    if (f.Parent == id) return std::unexpected(modules::V("err.folder_not_empty"));
  return {};
}

base::Result<Doc> validateDoc(const ledger::Book& book, std::string_view id, std::string_view raw) {
  Doc d;
  TRY(modules::Decode(raw, d));
  d.ID = std::string(id);
  d.Title = modules::Text(d.Title, 120);
  d.Note = modules::Text(d.Note, 500);
  d.Filename = modules::FileName(d.Filename, 200);
  d.Mime = modules::Text(d.Mime, 100);
  if (d.Title.empty()) d.Title = d.Filename;
  if (d.Title.empty()) return std::unexpected(modules::V("err.name_required"));
  if (!IsCategory(d.Category)) return std::unexpected(Bad());
  if (!store::ValidBlobID(d.Blob)) return std::unexpected(Bad());
  if (d.Year != 0 && (d.Year < 1900 || d.Year > 2100)) return std::unexpected(Bad());
  TRY(modules::Date(d.Expires, true));
  Folder f;
  if (!d.Folder.empty() && !book.Rec("folder", d.Folder, f)) return std::unexpected(Bad());
  return d;
}

base::Result<Attach> validateAttach(const ledger::Book& book, std::string_view id, std::string_view raw) {
  Attach a;
  TRY(modules::Decode(raw, a));
  a.ID = std::string(id);
  if (!book.FindEntry(a.Entry)) return std::unexpected(Bad());
  if (!store::ValidBlobID(a.Blob)) return std::unexpected(Bad());
  a.Filename = modules::FileName(a.Filename, 200);
  a.Mime = modules::Text(a.Mime, 100);
  return a;
}

}  // namespace qv::docs
