/*
 * dialogs.cpp - the dialogs' side of the line table's hooks.
 */
#include "dialogs/dialogs.h"

#include "dialogs/login.h"
#include "dialogs/menu.h"
#include "dialogs/remote.h"

static void on_typed(line *ln, const std::string &text)
{
    // A line typed in any other phase is dropped without an answer.
    if (ln->phase == PHASE_LOGIN)
        login_line(ln, text);
    else if (ln->phase == PHASE_MENU)
        menu_line(ln, text);
}

void dialogs_install()
{
    line_hook.greet = login_start;
    // on_typed is static, so this hook is the only way to it.
    line_hook.typed = on_typed;
    line_hook.back_from_door = remote_back_from_door;
}
