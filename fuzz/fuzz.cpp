/*
 * fuzz.cpp - what the fuzz targets share.
 */
#include "fuzz.h"

#include "core.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

// Builds one BBS per process on the first call and empties its queues on every call, so that an
// input does not meet what the one before left there; a failed setup aborts the run. The scratch
// directory is likewise made once, on first request, and its path stays in a static for the exit
// handler that removes it.
void fuzz_bbs()
{
    static int made;
    if (!made) {
        host_hook = host_hooks{};
        if (host_create(8, "/tmp/", "/tmp/") != 0) {
            fprintf(stderr, "fuzz: no BBS: %s\n", host_error());
            abort();
        }
        made = 1;
    }
    fuzz_drain();
}

void fuzz_drain()
{
    // Comes before the clearing, so that any output the tick produces is dropped too.
    host_tick();
    for (int l = 0; l < MAX_LINES; l++)
        host_output(l).clear();
    for (int q = 0; q < NUM_QUEUES; q++)
        clean_queue(q);
}

static std::string scratch;

/* The scratch directory goes when the run ends. */
static void remove_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

const std::string &fuzz_dir()
{
    if (scratch.empty()) {
        char templ[] = "/tmp/qvxt-fuzz-XXXXXX";
        if (mkdtemp(templ) == nullptr)
            abort();
        scratch = std::string(templ) + "/";
        // Registered only after the path is set, so the handler has a directory to remove.
        atexit(remove_scratch);
    }
    return scratch;
}

void fuzz_write(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        abort();
    if (size > 0)
        fwrite(data, 1, size, f);
    fclose(f);
}
