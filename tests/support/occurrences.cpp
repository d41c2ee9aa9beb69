/*
 * occurrences.cpp - how often a text holds a needle.
 */
#include "occurrences.h"

size_t occurrences(const std::string &text, const std::string &needle, size_t from)
{
    size_t n = 0;
    for (size_t at = text.find(needle, from); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}
