/* Little-endian integers in the game's files. */
#ifndef QVXT_LE_H
#define QVXT_LE_H

#include <cstdint>
#include <cstring>

/* The files are little-endian and these helpers copy bytes as they are. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the host must be little-endian");

/* Read the 32-bit little-endian integer at p, whatever its alignment. */
inline uint32_t get4byte(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* Store v at p as a 32-bit little-endian integer, whatever its alignment. */
inline void put4byte(unsigned char *p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}

#endif
