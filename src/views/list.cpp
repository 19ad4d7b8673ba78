// LIST (F2 of menu 1): browse the cursor day's events, stepping days with Left/Right.
#include "views/list.h"

#include "screen/list.h"
#include "screen/menu.h"
#include "ui/keys.h"

void cmd_list() {
    lst_browse(1, 0);
}

const cmd_entry cmd_list_entry = {
    .scan = SC_F2, .menu = 1, .name = "LIST", .exec = cmd_list, .highlight = true};
