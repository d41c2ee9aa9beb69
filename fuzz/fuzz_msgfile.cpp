/* The message files: an index file as it comes, and a fetch of a few
 * messages. A file the library finds bad ends the process, as it should;
 * here that end comes back to the target instead (exit is wrapped). */
#include "door.h"
#include "fuzz.h"

#include <initializer_list>
#include <csetjmp>
#include <cstdlib>
#include <string>

static jmp_buf back;
static int fetching;

extern "C" void __real_exit(int status);
extern "C" void __wrap_exit(int status)
{
    if (fetching)
        longjmp(back, 1);
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char out[8192 + 16];
    std::string file = fuzz_dir() + "msgtext.idx";
    fuzz_write(file, data, size);
    static unsigned n;
    fetching = 1;
    if (setjmp(back) == 0) {
        opnmsg_file(0, file.c_str());
        for (unsigned m : {0u, 1u, 587u, 588u, n++ % 600})
            getmsg(0, m, out);
    }
    fetching = 0;
    close_msg_file();
    return 0;
}
