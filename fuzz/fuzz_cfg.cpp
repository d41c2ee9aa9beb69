/* qvxt.cfg as the daemon and qvxt-mkdat read it. */
#include "cfgfile.h"
#include "fuzz.h"

#include <cstring>

// Writes the input to a scratch file and parses it, trapping when a message exceeds 4096
// characters or the operator name has no NUL within its field.
static void report(const char *msg)
{
    if (strlen(msg) > 4096)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string file = fuzz_dir() + "qvxt.cfg";
    fuzz_write(file, data, size);
    qvxt_cfg cfg;
    read_cfg(file.c_str(), &cfg, report);
    if (strnlen(cfg.operator_name, sizeof cfg.operator_name) >= sizeof cfg.operator_name)
        __builtin_trap();
    return 0;
}
