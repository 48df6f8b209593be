#include "internal/modules/docs/docs.h"

namespace qv::docs {

base::Json docCategories() {
  base::Json out = base::Json::array();
  for (const Category& c : kCategories) out.push_back(base::Json{{"key", c.key}, {"zh", c.zh}, {"en", c.en}});
  return out;
}

}  // namespace qv::docs
