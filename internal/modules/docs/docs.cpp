#include "internal/modules/docs/docs.h"

namespace qv::docs {

void Register(modules::Registry& r) {
  modules::Kind doc;
  doc.name = "doc";
  doc.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<base::Json> {
    return base::Json(TRY(validateDoc(c.book, id, raw)));
  };
  r.RegisterKind(std::move(doc));

  modules::Kind folder;
  folder.name = "folder";
  folder.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<base::Json> {
    return base::Json(TRY(validateFolder(c.book, id, raw)));
  };
  folder.can_delete = [](const modules::Ctx& c, std::string_view id) { return folderCanDelete(c.book, id); };
  r.RegisterKind(std::move(folder));

  modules::Kind attach;
  attach.name = "attach";
  attach.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<base::Json> {
    return base::Json(TRY(validateAttach(c.book, id, raw)));
  };
  r.RegisterKind(std::move(attach));

  r.RegisterAction(modules::Action{
      "docs_init", {}, [](const modules::Ctx& c, std::string_view raw) { return docsInit(c.book, raw); }});
  r.RegisterCalc(modules::Calc{"doc_categories", {}, [](const modules::Ctx&, const modules::Query&) {
                                 return base::Result<base::Json>(docCategories());
                               }});
}

}  // namespace qv::docs
