/*
 * fuzz.h - what the fuzz targets share: a BBS made by the host core (each
 * target runs in an IPC namespace of its own), a scratch directory, and
 * whole-file writes.
 */
#ifndef FUZZ_FUZZ_H
#define FUZZ_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>

/* Make the 8-line BBS once; later calls only drop what its queues hold. */
void fuzz_bbs();

/* Drain every queue of the BBS: output blocks, requests, input. */
void fuzz_drain();

/* A scratch directory of the process's own, ending in "/". */
const std::string &fuzz_dir();

/* Write data as the whole of the file at path. */
void fuzz_write(const std::string &path, const uint8_t *data, size_t size);

#endif
