/* The command-line splitter of load_a_door and the host's door table. */
#include "door_private.h"

#include <cstdint>

#include <cstring>

// Splits a bounded, NUL-terminated copy of the input and traps when a word starts outside that
// copy or is longer than the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char work[CMDLINE_SIZE];
    char *argv[CMD_ARGV_SIZE];
    size_t n = size < sizeof work - 1 ? size : sizeof work - 1;
    memcpy(work, data, n);
    work[n] = '\0';
    int words = split_command(work, argv, CMD_ARGV_SIZE);
    // The closing null pointer needs a slot too; a negative result is accepted.
    if (words >= CMD_ARGV_SIZE || (words >= 0 && argv[words] != nullptr))
        __builtin_trap();
    for (int i = 0; i < words; i++)
        if (argv[i] < work || argv[i] >= work + sizeof work || strlen(argv[i]) > n)
            __builtin_trap();
    return 0;
}
