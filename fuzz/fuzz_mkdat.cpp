/* qvxt-mkdat's importers: the first byte picks one, the rest is the
 * source. */
#include "mkdat.h"

#include <string>
#include <vector>

// Hands the input to one of three source readers or to the entity decoder; the two reporters are
// empty here, so messages go nowhere.
void report_error(const std::string &, int, const char *, ...) {}
void report_warning(const std::string &, int, const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<source_question> out;
    // A first byte of 6 leaves 2 and picks read_otdb_source; 7 leaves 3 and reaches the decoder.
    switch (data[0] % 4) {
    case 0:
        read_txt_source("fuzz.txt", text, &out);
        break;
    case 1:
        read_star_source("fuzz.star", text, &out);
        break;
    case 2:
        read_otdb_source("fuzz.json", text, &out);
        break;
    default:
        decode_entities(text, "fuzz", 1);
        break;
    }
    return 0;
}
