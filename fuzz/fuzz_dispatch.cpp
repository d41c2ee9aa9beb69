/* The game's dispatch of a typed line, with three players in the game, a
 * question on show and the bundled actions: the line is typed by the
 * player the first byte names. */
#include "core.h"
#include "fuzz.h"
#include "qvxt.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

static const char *const NAMES[] = {"Ann Fuzz", "Bob Fuzz", "Fox Hunter"};

/* Put a player on line l as the launcher and the daemon would. */
static void admit(int l)
{
    host_open_line(l, NAMES[l - 1], 80, 1, 'n');
    user[l].state = STATE_DOOR;
    strcpy(user[l].name, "Q-TRIVIA");
    who = l;
    init_player();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready;
    fuzz_bbs();
    if (!ready) {
        snprintf(path, sizeof path, "%s", fuzz_dir().c_str());
        const char *src = getenv("QVXT_FUZZ_ACTIONS");
        if (src != nullptr) {
            std::ifstream in(src, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            std::string text = all.str();
            fuzz_write(fuzz_dir() + "qvxt.act", reinterpret_cast<const uint8_t *>(text.data()), text.size());
        }
        memset(player, 0, sizeof player);
        load_settings();
        local_init();
        load_actions();
        strcpy(answer, "MARS");
        strcpy(answer_spelling, "Mars");
        clue_stage = 1;
        ready = 1;
    }
    if (size == 0)
        return 0;
    for (int l = 1; l <= 3; l++)
        if (player[l].name[0] == '\0')
            admit(l);
    size_t n = size - 1 < TYPED_MAX ? size - 1 : TYPED_MAX;
    memcpy(buf, data + 1, n);
    buf[n] = '\0';
    who = 1 + data[0] % 3;
    handle_line();
    answered = 0;
    if (clue_stage > 4)
        clue_stage = 1;
    fuzz_drain();
    return 0;
}
