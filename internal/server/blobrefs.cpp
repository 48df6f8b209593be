#include "internal/server/blobrefs.h"

#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/store/store.h"

namespace qv::server {

std::map<std::string, std::string, std::less<>> AttachmentRefs(const ledger::Book& book) {
  std::map<std::string, std::string, std::less<>> refs;
  for (const auto& [kind, recs] : book.records()) {
    for (const auto& [id, rec] : recs) {
      // Most records name no attachment; only those with the member are read.
      if (rec.data.find("blob\"") == std::string::npos) continue;
      auto j = base::json::parse(rec.data);
      if (!j) continue;
      std::vector<const base::Json*> todo{&*j};
      while (!todo.empty()) {
        const base::Json* v = todo.back();
        todo.pop_back();
        if (v->is_array()) {
          for (const auto& e : *v) todo.push_back(&e);
          continue;
        }
        if (!v->is_object()) continue;
        for (const auto& [key, val] : v->items()) {
          if (val.is_structured()) {
            todo.push_back(&val);
            continue;
          }
          std::string_view k = key;
          if (!val.is_string() || !(k == "blob" || k.ends_with("_blob"))) continue;
          const std::string& bid = val.get_ref<const std::string&>();
          if (!store::ValidBlobID(bid)) continue;
          std::string name_key = k == "blob" ? "filename" : std::string(k.substr(0, k.size() - 4)) + "filename";
          std::string name;
          if (auto n = v->find(name_key); n != v->end() && n->is_string()) name = n->get<std::string>();
          auto [it, added] = refs.emplace(bid, name);
          if (!added && it->second.empty()) it->second = name;
        }
      }
    }
  }
  return refs;
}

}  // namespace qv::server
