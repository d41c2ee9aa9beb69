/* The action file as the daemon loads it, and a typed line looked up in
 * the actions it loaded. */
#include "core.h"
#include "fuzz.h"
#include "qvxt.h"

#include <initializer_list>
#include <cstdlib>
#include <cstring>

/* Give back what load_actions took. */
static void free_actions()
{
    while (action != nullptr) {
        action_entry *next = action->next;
        for (char *t : {action->keyword, action->solo_actor_text, action->solo_room_text, action->target_text,
                        action->actor_text, action->room_text})
            free(t);
        free(action);
        action = next;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_bbs();
    snprintf(path, sizeof path, "%s", fuzz_dir().c_str());
    fuzz_write(fuzz_dir() + "qvxt.act", data, size);
    memset(player, 0, sizeof player);
    host_open_line(1, "Ann Fuzz", 80, 1, 'n');
    host_open_line(2, "Bob Fuzz", 80, 1, 'n');
    strcpy(player[1].name, "Ann Fuzz");
    strcpy(player[2].name, "Bob Fuzz");
    who = 1;
    load_actions();
    for (action_entry *a = action; a != nullptr; a = a->next) {
        std::string line = std::string(a->keyword) + " Bob Fuzz";
        check_action(line.c_str());
        check_action(a->keyword);
    }
    show_actions_();
    free_actions();
    fuzz_drain();
    return 0;
}
