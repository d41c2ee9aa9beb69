/* The host's accounts file, read at start-up as it is found. */
#include "accounts/accounts.h"
#include "base/log.h"
#include "fuzz.h"

#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

/* Remove every file of the state directory but the one to read. */
static void clear_state(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    for (struct dirent *de; (de = readdir(d)) != nullptr;)
        if (de->d_name[0] != '.')
            unlink((dir + de->d_name).c_str());
    closedir(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    log_to_stdout(0);
    std::string dir = fuzz_dir() + "state/";
    mkdir(dir.c_str(), 0700);
    clear_state(dir);
    fuzz_write(dir + "accounts", data, size);
    std::string why;
    if (accounts_open(dir, 0, &why) == 0) {
        account_find("Fuzz Player");
        account_hash("sysop");
        accounts_count();
        accounts_close();
    }
    return 0;
}
