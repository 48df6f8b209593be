#include <span>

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

}  // namespace qv::docs
