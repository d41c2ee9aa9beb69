/*
 * hooks.cpp - the program's hooks into the core, and the core's log line
 * through them.
 */
#include "core/core_private.h"

#include <cstdarg>
#include <cstdio>

host_hooks host_hook;

void host_log(int line, const char *fmt, ...)
{
    char text[1200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (host_hook.log != nullptr)
        host_hook.log(line, text);
}
