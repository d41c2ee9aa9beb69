/*
 * leftovers.h - the check the BBS fixture makes at the end of every test:
 * nothing is left behind in the segment.
 */
#ifndef TESTS_LEFTOVERS_H
#define TESTS_LEFTOVERS_H

/* Fail the test unless the locks are free, every queue is empty and both
 * free lists are whole again: every MDB and every buffer on its list
 * exactly once, as the counts say. A test that means to leave something
 * takes it off and checks it instead. What is left is given back, so one
 * failure does not spread. */
void expect_nothing_left();

#endif
