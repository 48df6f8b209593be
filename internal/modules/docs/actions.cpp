#include <fmt/format.h>

#include <set>
#include <span>

#include "internal/ledger/amount.h"
#include "internal/modules/docs/docs.h"
#include "internal/store/store.h"

namespace qv::docs {
namespace {

struct InitBody {
  std::string lang;
  void bind(base::json::Fields& f) { f("lang", lang); }
};

std::string_view NameIn(const Starter& s, std::string_view lang) {
  if (lang == "en") return s.en;
  if (lang == "zh-Hant") return s.zh_hant;
  return s.zh;
}

}  // namespace

base::Result<modules::ActionResult> docsInit(const ledger::Book& book, std::string_view raw) {
  InitBody body;
  TRY(modules::Decode(raw, body));
  modules::ActionResult out;
  // Any folder at all means the user has arranged the tree already.
  if (!book.RecIDs("folder").empty()) return out;
  std::span<const Starter> set = book.info().type == "personal" ? std::span<const Starter>(kPersonalFolders)
                                                                : std::span<const Starter>(kBusinessFolders);
  for (const Starter& s : set) {
    Folder f{TRY(store::NewID()), std::string(NameIn(s, body.lang)), "", std::string(s.cat)};
    out.ops.push_back(TRY(modules::Put("folder", f.ID, f)));
  }
  return out;
}

base::Result<std::vector<modules::Op>> EntryGone(const ledger::Book& book, std::string_view entry) {
  std::vector<modules::Op> out;
  const ledger::Entry* e = book.FindEntry(entry);
  if (!e) return out;
  // The files other records hold: they stay listed where they are.
  struct File {
    std::string blob;
    void bind(base::json::Fields& f) { f("blob", blob); }
  };
  std::set<std::string, std::less<>> held;
  for (auto& r : ledger::RecAll<File>(book, "receipt")) held.insert(std::move(r.blob));
  for (auto& d : ledger::RecAll<File>(book, "doc")) held.insert(std::move(d.blob));
  std::vector<Attach> gone;
  for (const std::string& id : book.RecIDs("attach")) {
    Attach a;
    if (!book.Rec("attach", id, a)) continue;
    a.ID = id;  // the record's own id, whatever its body says
    if (a.Entry == entry) gone.push_back(std::move(a));
    else held.insert(a.Blob);
  }
  for (const Attach& a : gone) {
    out.push_back(modules::Del("attach", a.ID));
    if (a.Blob.empty() || !held.insert(a.Blob).second) continue;
    Doc d;
    d.ID = TRY(store::NewID());
    const size_t dot = a.Filename.rfind('.');
    d.Title = modules::Text(dot == std::string::npos || dot == 0 ? a.Filename : a.Filename.substr(0, dot), 120);
    if (d.Title.empty()) d.Title = "Receipt";
    d.Category = "receipt";
    d.Year = ledger::YearOf(e->date).value_or(0);
    if (d.Year < 1900 || d.Year > 2100) d.Year = 0;
    d.Blob = a.Blob;
    d.Mime = a.Mime;
    d.Size = a.Size;
    d.Filename = a.Filename;
    d.Note = modules::Text(fmt::format("原附在已删除的分录上 / attached to a deleted transaction: {} {} {}", e->date.view(),
                                       e->payee.view(), ledger::FormatAmount(e->Amount())),
                           500);
    out.push_back(TRY(modules::Put("doc", d.ID, d)));
  }
  return out;
}

}  // namespace qv::docs
