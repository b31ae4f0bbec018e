#pragma once
// Parameters bound for the next statement (by @BIND on the request, and by
// the data sources for their own statements).
#include <memory>
#include <vector>

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {

struct BoundParam {
  ZoData value;
  ZoText typeCode;    // vcha, long, text, dobl, deci, tims, time, date
  int direction = 0;  // 0 in, 1 out, 2 in and out
  int precision = 0;
  int scale = 0;
  ZoText name;
};

class BoundParamList {
 public:
  // The list owns the record from then on.
  void Append(std::unique_ptr<BoundParam> parameter) { records_.push_back(std::move(parameter)); }
  size_t GetCount() const { return records_.size(); }
  BoundParam* GetAt(size_t index) const {
    return index < records_.size() ? records_[index].get() : nullptr;
  }
  // Deletes every record.
  void Clear() { records_.clear(); }

 private:
  std::vector<std::unique_ptr<BoundParam>> records_;
};

}  // namespace quorvel
