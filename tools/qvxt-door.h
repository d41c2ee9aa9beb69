/*
 * qvxt-door.h - the drop file qvxt-door reads: DOOR32.SYS, eleven lines
 * that other BBS software writes for the door it runs (1 the comm type, 2
 * the socket handle, 4 the BBS's name, 6 and 7 the caller's real name and
 * alias, 9 the minutes left, 10 the emulation, 11 the node), with CR LF or
 * LF line ends. BBS software drifts, so the reading is liberal where that
 * does no harm.
 */
#ifndef TOOLS_QVXT_DOOR_H
#define TOOLS_QVXT_DOOR_H

#include <cstddef>
#include <cstdint>
#include <string>

/* The lines of a DOOR32.SYS. */
constexpr int DOOR32_LINES = 11;
/* A larger file is no DOOR32.SYS. */
constexpr size_t DOOR32_FILE_MAX = 64 * 1024;
/* The minutes of a day: a larger number on line 9 is taken as seconds, as
 * some BBS software writes there. */
constexpr long DOOR32_MINUTES_MAX = 24 * 60;

enum door32_comm { COMM_LOCAL = 0, COMM_SERIAL = 1, COMM_TELNET = 2 };

/* What a DOOR32.SYS says of the caller. */
struct door32_info {
    int comm = -1;        /* door32_comm; -1 until line 1 has been read */
    long handle = -1;     /* line 2: the caller's socket, for COMM_TELNET */
    std::string bbs;      /* line 4 */
    std::string name;     /* line 7, the alias; line 6 when line 7 is blank */
    int64_t seconds = 0;  /* line 9 */
    int ansi = 1;         /* line 10: 0 is ASCII, any other emulation ANSI */
    std::string node;     /* line 11 */
};

/* Read the text of a DOOR32.SYS into info. Returns 0, or -1 with why;
 * comm and handle are filled as far as lines 1 and 2 could be read, so
 * that the caller may still be told. */
int door32_parse(const std::string &text, door32_info *info, std::string *why);

/* Read the DOOR32.SYS at path, as door32_parse does. */
int door32_read(const std::string &path, door32_info *info, std::string *why);

#endif
