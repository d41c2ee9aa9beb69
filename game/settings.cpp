/*
 * settings.cpp - the game's settings from the optional qvxt.cfg in the data
 * directory: the operator's name, the question-file key and the switches of
 * play, held once in settings.
 */
#include "qvxt.h"

#include <cerrno>
#include <cstring>

static const char SETTINGS_FILE[] = "qvxt.cfg";
static_assert(sizeof SETTINGS_FILE - 1 <= DATA_NAME_MAX, "the settings file's name fits behind the data directory");

/* The settings as the defaults give them, for the time before the file is read. */
static qvxt_cfg default_settings()
{
    qvxt_cfg defaults;

    cfg_defaults(&defaults);
    return defaults;
}

qvxt_cfg settings = default_settings();

/* Pass a bad line of the settings file to the BBS log. */
static void report_setting(const char *msg) { send_bbslog(msg); }

/* Read the settings file of the data directory into settings, and hand its
 * key to the question file's reader. A missing file leaves the defaults; bad
 * lines are logged to the BBS and ignored, and so is a file that cannot be
 * read. */
void load_settings()
{
    char name[PATH_SIZE];

    if (data_file_name(name, SETTINGS_FILE) < 0) {
        cfg_defaults(&settings);
    } else if (read_cfg(name, &settings, report_setting) < 0) {
        send_lprintf("Settings file %.400s cannot be read: %s", name, strerror(errno));
    }
    memcpy(question_key, settings.key, KEY_SIZE);
}
