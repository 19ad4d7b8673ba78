// The command loop: one key at a time until F10, Ctrl-Break or a request to end.
#pragma once

void command_loop();
