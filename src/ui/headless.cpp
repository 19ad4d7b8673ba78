// The headless driver, the kit's default: keys come from a script that a test sets up,
// bells are counted and nothing is shown (tests read video memory directly). Reading a
// key past the end of the script ends the run, so a missing key can never hang a test.
#include "ui/driver.h"
#include "ui/keys.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int SCRIPT_MAX = 4096;

int script[SCRIPT_MAX];
int script_len = 0;
int script_pos = 0;
int bell_count = 0;

void headless_present(const std::uint16_t (*)[80], int, int, int) {}

int headless_read_key() {
    while (script_pos < script_len && script[script_pos] == KB_IDLE) {
        ++script_pos;
        kit_idle(true);
    }
    if (script_pos >= script_len) {
        std::fprintf(stderr,
                     "headless driver: a key was read after the last scripted key "
                     "(%d keys were given)\n",
                     script_len);
        std::fflush(stderr);
        std::abort();
    }
    return script[script_pos++];
}

// Scripted keys stand for keys typed later, not for keys already waiting, so a
// flush of the keyboard buffer leaves them alone.
int headless_poll_key() {
    return -1;
}

void headless_bell() {
    ++bell_count;
}

void headless_invalidate() {}

} // namespace

const kit_driver headless_driver = {headless_present, headless_read_key, headless_poll_key,
                                    headless_bell, headless_invalidate};

void headless_keys(const int *keys, int n) {
    for (int k = 0; k < n; ++k)
        headless_key(keys[k]);
}

void headless_key(int key) {
    if (script_pos == script_len)
        script_pos = script_len = 0;
    if (script_len >= SCRIPT_MAX) {
        std::fprintf(stderr, "headless driver: more than %d scripted keys\n", SCRIPT_MAX);
        std::abort();
    }
    script[script_len++] = key;
}

int headless_bells() {
    return bell_count;
}

int headless_keys_left() {
    return script_len - script_pos;
}

void headless_reset() {
    script_len = 0;
    script_pos = 0;
    bell_count = 0;
}
