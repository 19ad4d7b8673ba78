// The fixed date of today_scope.
#include "support/today.h"

namespace {

plat_date fixed;

plat_date fixed_today() {
    return fixed;
}

} // namespace

today_scope::today_scope(plat_date d) : saved_(plat_today_hook) {
    fixed = d;
    plat_today_hook = fixed_today;
}

today_scope::~today_scope() {
    plat_today_hook = saved_;
}
