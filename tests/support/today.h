// Fixes today's date for one test and puts the clock back when it ends.
#pragma once

#include "platform/platform.h"

struct today_scope {
    explicit today_scope(plat_date d);
    ~today_scope();
    today_scope(const today_scope &) = delete;
    today_scope &operator=(const today_scope &) = delete;

  private:
    plat_date (*saved_)();
};
