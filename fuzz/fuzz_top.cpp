/* The score-file readers: the table, the players' records, and the game's
 * look-up of a saved score in a file as it finds it. */
#include "fuzz.h"
#include "qvxt.h"

#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_bbs();
    if (size > 0) {
        FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
        if (fp != nullptr) {
            top_entry t[TOP_COUNT];
            score_record r;
            read_tops(fp, t);
            while (read_score_record(fp, &r) > 0) {
            }
            fclose(fp);
        }
    }
    snprintf(path, sizeof path, "%s", fuzz_dir().c_str());
    fuzz_write(fuzz_dir() + "qvxt.top", data, size);
    memset(tops, 0, sizeof tops);
    memset(player, 0, sizeof player);
    if (local_init() == 0) {
        lookup_saved_score("Fuzz Player");
        lookup_saved_score("");
    }
    fuzz_drain();
    return 0;
}
