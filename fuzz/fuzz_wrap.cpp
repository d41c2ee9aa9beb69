/* Word wrap and transmit: the first bytes choose the width, the limit and
 * the flags, the rest is the text. */
#include "core.h"
#include "fuzz.h"

#include <cstring>
#include <string>

// Cuts the text into pieces with wrap, trapping if a step fails to advance or runs past the end,
// then transmits the same text on a newly opened line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    fuzz_bbs();
    int width = data[0];
    int limit = 1 + data[1] * 4;
    // A flag byte of 21 sets keep, the line feed and the 'y' below, and leaves parse off.
    int keep = data[2] & 1, parse = (data[2] >> 1) & 1, lf = (data[2] & 4) ? '\n' : 0;
    int line = data[3] % 8;
    std::string text(reinterpret_cast<const char *>(data) + 4, size - 4);
    // Drops everything from the first NUL on, so that end is the NUL where wrap stops.
    text = text.substr(0, strlen(text.c_str()));

    std::string dst(static_cast<size_t>(limit) + 3, '\0');
    const char *next = text.c_str();
    const char *end = text.c_str() + text.size();
    for (int pieces = 0; next != nullptr && *next != '\0'; pieces++) {
        const char *before = next;
        wrap(before, &dst[0], width, &next, keep, lf, limit, parse);
        if (next <= before || next > end || pieces > static_cast<int>(text.size()))
            __builtin_trap();
    }

    host_open_line(line, "Fuzz", width, data[2] >> 3 & 1, (data[2] & 16) ? 'y' : 'n');
    transmit(line, text.c_str());
    host_pump_output();
    host_take_output(line);
    host_close_line(line);
    return 0;
}
