/*
 * leftovers.h - what a test leaves in the segment: the check the BBS
 * fixture makes at the end of every test, and how a test says what it
 * leaves there on purpose.
 */
#ifndef TESTS_LEFTOVERS_H
#define TESTS_LEFTOVERS_H

/* This test leaves what queue q holds at its end on purpose; the end check
 * gives it back to the pools before it looks at them. */
void leave_queued(int q);

/* Forget what earlier tests left on purpose. */
void forget_leftovers();

/* Fail the test unless the locks are free, no queue holds anything but
 * what the test left on purpose, and both free lists are whole again: every
 * MDB and every buffer on its list exactly once, as the counts say. */
void expect_nothing_left();

#endif
