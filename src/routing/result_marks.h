// Marking the listed route in the network's own link and node tables, and
// clearing those marks. Only the 11 characters of the result field's cells
// are written; a table whose field is missing or not N(11,3) is left alone.
#pragma once
#include <cstdint>

#include "routing/kvcalc.h"

namespace korvo {

// 1 into the cells of the route's links, 1 into those of its inner nodes and
// 2 into those of its two ends. 0 or the code of the last failure (-32 table
// not opened, -20 field missing, -21 not N(11,3)); throws -10 / -35.
int32_t route_save(TKVcalc& c, bool links, bool nodes);
// 0.000 into the cell of every real link and every node; codes as above.
int32_t result_file_clear(TKVcalc& c, bool links, bool nodes);

}  // namespace korvo
