/*
 * occurrences.h - how often a text a test has collected (a log, what a
 * caller was shown) holds a needle.
 */
#ifndef TESTS_SUPPORT_OCCURRENCES_H
#define TESTS_SUPPORT_OCCURRENCES_H

#include <cstddef>
#include <string>

/* The number of places in text from offset from on where needle starts;
 * places may overlap. */
size_t occurrences(const std::string &text, const std::string &needle, size_t from = 0);

#endif
