/* The question file qvxt.dat: its layout, the key that scrambles its texts,
 * a writer for the tools and a bounds-checked reader. */
#ifndef QVXT_BANKFILE_H
#define QVXT_BANKFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int KEY_SIZE = 4;
constexpr int QUESTION_MAX = 4096;     /* stored question, terminator included */
constexpr int ANSWER_MAX = 128;        /* stored answer, terminator included */
constexpr int BANK_COUNT_SIZE = 4;     /* the int32 count at offset 0 */
constexpr int INDEX_ENTRY_SIZE = 16;

/* The file:
 *
 *   OFFSET      SIZE  DESCRIPTION
 *   0           4     count of questions, at least 1
 *   4 + 16*n    16    index entry of question n
 *   anywhere    var   stored texts, where the index points
 *
 * A stored text of length L is L-1 bytes XOR-ed with the key (byte i with
 * key byte i mod 4, i restarting at 0 for every text) and a plain NUL.
 * All integers are signed 32-bit little-endian.
 *
 * Index entry:
 *
 *   OFFSET  SIZE  DESCRIPTION
 *   0       4     question_offset, absolute file offset of the question
 *   4       4     question_length, terminator included
 *   8       4     answer_offset, absolute file offset of the answer
 *   12      4     answer_length, terminator included
 */
struct question_index_entry {
    int32_t question_offset;
    int32_t question_length;
    int32_t answer_offset;
    int32_t answer_length;
};
static_assert(offsetof(question_index_entry, question_offset) == 0, "index layout");
static_assert(offsetof(question_index_entry, question_length) == 4, "index layout");
static_assert(offsetof(question_index_entry, answer_offset) == 8, "index layout");
static_assert(offsetof(question_index_entry, answer_length) == 12, "index layout");
static_assert(sizeof(question_index_entry) == INDEX_ENTRY_SIZE, "index entry size");

/* The key shared by the daemon and the tools; 6b 1d e4 93 unless set. */
extern unsigned char question_key[KEY_SIZE];

/* What read_bank_count and read_bank_question report. */
enum bank_status {
    BANK_OK = 0,
    BANK_READ_ERROR,            /* the system refused a seek or a read */
    BANK_SHORT_FILE,            /* not even the count is there */
    BANK_BAD_COUNT,             /* count below 1, or the index runs past the end */
    BANK_SHORT_INDEX,           /* this question's index entry is past the end */
    BANK_QUESTION_LENGTH,       /* question_length outside 1 .. QUESTION_MAX */
    BANK_ANSWER_LENGTH,         /* answer_length outside 1 .. ANSWER_MAX */
    BANK_QUESTION_OUTSIDE,      /* the question text is not inside the file */
    BANK_ANSWER_OUTSIDE,        /* the answer text is not inside the file */
    BANK_QUESTION_UNTERMINATED, /* the stored question does not end in NUL */
    BANK_ANSWER_UNTERMINATED    /* the stored answer does not end in NUL */
};

/* One question as the writer takes it: plain NUL-terminated texts. */
struct bank_text {
    const char *question;
    const char *answer;
};

/* XOR bytes 0 .. length-1 of text with question_key, byte i with key byte
 * i mod 4. Its own inverse; a length of 0 or less changes nothing. */
void crypt_string(char *text, int length);

/* Decode the 16-byte index entry at p. */
void get_index_entry(const unsigned char *p, question_index_entry *e);

/* Encode e as the 16-byte index entry at p. */
void put_index_entry(unsigned char *p, const question_index_entry *e);

/* Write a question file of count questions to fp: count, index, then each
 * question followed by its answer, scrambled with question_key. Returns 0, or
 * -1 with errno set: EINVAL when count is below 1, a text does not fit its
 * stored limit or the offsets would pass 2^31-1; the stream's errno when a
 * write fails. */
int write_bank(FILE *fp, const bank_text *texts, int count);

/* Read the size and the question count of an open question file. Returns
 * BANK_OK, or BANK_READ_ERROR, BANK_SHORT_FILE or BANK_BAD_COUNT. */
int read_bank_count(FILE *fp, long *file_size, int *count);

/* Load question n of an open question file of file_size bytes: idx gets its
 * index entry, question (QUESTION_MAX bytes) and answer (ANSWER_MAX bytes)
 * the descrambled texts with their case kept. Every length and offset is
 * checked before it is used. Returns BANK_OK, or the first fault found, in
 * which case both texts are empty. */
int read_bank_question(FILE *fp, long file_size, int n, question_index_entry *idx,
                       char *question, char *answer);

/* The question the game asks after question current of a file of count
 * questions: 17 on, around the end of the file. When count is a multiple of
 * 17 that walk would close after count / 17 questions, so there a step past
 * the end moves on to the next remainder of 17 instead. */
int next_in_walk(int current, int count);

/* How many questions the walk asks before it asks one again: a full round. */
int round_length(int count);

/* A short English text for a bank_status value. */
const char *bank_status_text(int status);

#endif
