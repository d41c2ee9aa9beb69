/*
 * settings.cpp - the game's settings from the optional qvxt.cfg in the data
 * directory: the operator's name, the question-file key and the two
 * switches of play.
 */
#include "qvxt.h"

#include <cerrno>
#include <cstring>

static const char SETTINGS_FILE[] = "qvxt.cfg";
static_assert(sizeof SETTINGS_FILE - 1 <= DATA_NAME_MAX, "the settings file's name fits behind the data directory");

char operator_name[CFG_NAME_SIZE] = "Fox Hunter";
int reveal_answer;
int catch_up;

/* Pass a bad line of the settings file to the BBS log. */
static void report_setting(const char *msg) { send_bbslog(msg); }

/* Apply the settings file of the data directory: operator_name, the
 * library's question_key, reveal_answer and catch_up. A missing file leaves the defaults; bad lines are
 * logged to the BBS and ignored, and so is a file that cannot be read. */
void load_settings()
{
    char name[PATH_SIZE];
    qvxt_cfg settings;

    if (data_file_name(name, SETTINGS_FILE) < 0) {
        cfg_defaults(&settings);
    } else if (read_cfg(name, &settings, report_setting) < 0) {
        send_lprintf("Settings file %.400s cannot be read: %s", name, strerror(errno));
    }
    memcpy(operator_name, settings.operator_name, sizeof operator_name);
    memcpy(question_key, settings.key, KEY_SIZE);
    reveal_answer = settings.reveal_answer;
    catch_up = settings.catch_up;
}
