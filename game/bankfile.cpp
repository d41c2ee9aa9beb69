/* The question file qvxt.dat: scrambling, writing and checked reading. */
#include "bankfile.h"

#include <cerrno>
#include <cstring>

#include "le.h"

// Writable shared state: the writer and the reader both scramble through this array, so a file
// reads back correctly only while it holds the same four bytes as when the file was written.
unsigned char question_key[KEY_SIZE] = {0x6b, 0x1d, 0xe4, 0x93};

/* Largest offset a signed 32-bit field can hold. */
static constexpr long long BANK_OFFSET_MAX = INT32_MAX;

/* The walk goes this many questions on from the last one. */
static constexpr int QUESTION_STEP = 17;

// The result is raw bytes, not a C string: a character equal to its key byte becomes 0. With the
// initial key, a "k" (0x6b) in first place is stored as 0x00, so callers must carry the length
// instead of calling strlen on scrambled text.
void crypt_string(char *text, int length)
{
    for (int i = 0; i < length; i++)
        text[i] = (char)(text[i] ^ question_key[i % KEY_SIZE]);
}

// Fields are decoded without any check; a stored value of 2^31 or more comes out negative, and
// load_question has to reject it.
void get_index_entry(const unsigned char *p, question_index_entry *e)
{
    e->question_offset = (int32_t)get4byte(p);
    e->question_length = (int32_t)get4byte(p + 4);
    e->answer_offset = (int32_t)get4byte(p + 8);
    e->answer_length = (int32_t)get4byte(p + 12);
}

void put_index_entry(unsigned char *p, const question_index_entry *e)
{
    put4byte(p, (uint32_t)e->question_offset);
    put4byte(p + 4, (uint32_t)e->question_length);
    put4byte(p + 8, (uint32_t)e->answer_offset);
    put4byte(p + 12, (uint32_t)e->answer_length);
}

/* Write one text as stored: length-1 scrambled bytes and a plain NUL.
 * Returns 0, or -1 when the write fails. */
static int write_stored_text(FILE *fp, const char *text, int length)
{
    // One buffer size serves questions and answers because ANSWER_MAX is the smaller limit;
    // write_bank has checked both lengths before calling.
    char stored[QUESTION_MAX];

    memcpy(stored, text, (size_t)length - 1);
    crypt_string(stored, length - 1);
    // The terminator stays unscrambled so that load_question can test it before it descrambles the
    // text.
    stored[length - 1] = '\0';
    return fwrite(stored, 1, (size_t)length, fp) == (size_t)length ? 0 : -1;
}

int write_bank(FILE *fp, const bank_text *texts, int count)
{
    unsigned char field[INDEX_ENTRY_SIZE];
    question_index_entry e;
    long long offset;
    int i;

    if (count < 1) {
        errno = EINVAL;
        return -1;
    }
    /* Check every text and the final size before a byte goes out. */
    offset = BANK_COUNT_SIZE + (long long)INDEX_ENTRY_SIZE * count;
    for (i = 0; i < count; i++) {
        // The length stays a size_t until it has passed its limit; only then do the later casts to
        // int keep its value.
        size_t qlen = strlen(texts[i].question) + 1;
        size_t alen = strlen(texts[i].answer) + 1;
        if (qlen > (size_t)QUESTION_MAX || alen > (size_t)ANSWER_MAX) {
            errno = EINVAL;
            return -1;
        }
        offset += (long long)(qlen + alen);
        // The running offset is the end of the texts so far, so once it passes, each start offset
        // fits the int32_t casts of the index loop.
        if (offset > BANK_OFFSET_MAX) {
            errno = EINVAL;
            return -1;
        }
    }

    put4byte(field, (uint32_t)count);
    if (fwrite(field, 1, BANK_COUNT_SIZE, fp) != (size_t)BANK_COUNT_SIZE)
        return -1;
    offset = BANK_COUNT_SIZE + (long long)INDEX_ENTRY_SIZE * count;
    // The index is computed before any text is written. For one question "Hi?" with answer "yes",
    // the texts start at 4 + 16 = 20: question at 20 with length 4, answer at 24 with length 4,
    // end at 28.
    for (i = 0; i < count; i++) {
        e.question_offset = (int32_t)offset;
        e.question_length = (int32_t)strlen(texts[i].question) + 1;
        e.answer_offset = e.question_offset + e.question_length;
        e.answer_length = (int32_t)strlen(texts[i].answer) + 1;
        offset = e.answer_offset + e.answer_length;
        put_index_entry(field, &e);
        if (fwrite(field, 1, INDEX_ENTRY_SIZE, fp) != (size_t)INDEX_ENTRY_SIZE)
            return -1;
    }
    // The texts must go out in the order the index loop laid them out, question then answer, or
    // the offsets already written would point at the wrong bytes.
    for (i = 0; i < count; i++) {
        if (write_stored_text(fp, texts[i].question, (int)strlen(texts[i].question) + 1) < 0 ||
            write_stored_text(fp, texts[i].answer, (int)strlen(texts[i].answer) + 1) < 0)
            return -1;
    }
    // Flushing brings out a failure of buffered writes while it can still be reported; the stream
    // stays open for the caller.
    return fflush(fp) == 0 ? 0 : -1;
}

/* Read exactly size bytes at offset into dst. Returns 0, or -1. */
static int read_at(FILE *fp, long offset, void *dst, size_t size)
{
    if (fseek(fp, offset, SEEK_SET) != 0)
        return -1;
    // A short read counts as a failure, so callers never use a partly filled buffer as a whole
    // one.
    return fread(dst, 1, size, fp) == size ? 0 : -1;
}

int read_bank_count(FILE *fp, long *file_size, int *count)
{
    unsigned char field[BANK_COUNT_SIZE];

    *count = 0;
    if (fseek(fp, 0, SEEK_END) != 0 || (*file_size = ftell(fp)) < 0)
        return BANK_READ_ERROR;
    if (*file_size < BANK_COUNT_SIZE)
        return BANK_SHORT_FILE;
    if (read_at(fp, 0, field, sizeof field) < 0)
        return BANK_READ_ERROR;
    *count = (int32_t)get4byte(field);
    // The product is taken in long long, so a huge count cannot overflow and slip through. A count
    // of 2 needs at least 4 + 32 = 36 bytes.
    if (*count < 1 || BANK_COUNT_SIZE + (long long)INDEX_ENTRY_SIZE * *count > *file_size)
        return BANK_BAD_COUNT;
    return BANK_OK;
}

/* Check that a text of length bytes at offset lies inside the file. */
static bool inside_file(int32_t offset, int32_t length, long file_size)
{
    // The sum is widened because offset plus length can exceed 32 bits. Offset 100 with length 20
    // fits a file of 120 bytes but not one of 119.
    return offset >= 0 && (long long)offset + length <= file_size;
}

/* The checks of read_bank_question, in the order they are made. Returns
 * BANK_OK or the fault. */
static int load_question(FILE *fp, long file_size, int n, question_index_entry *idx,
                         char *question, char *answer)
{
    unsigned char field[INDEX_ENTRY_SIZE];
    long long at = BANK_COUNT_SIZE + (long long)INDEX_ENTRY_SIZE * n;

    if (n < 0 || at + INDEX_ENTRY_SIZE > file_size)
        return BANK_SHORT_INDEX;
    if (read_at(fp, (long)at, field, sizeof field) < 0)
        return BANK_READ_ERROR;
    get_index_entry(field, idx);
    // The lengths are checked first because they bound the reads into the caller's buffers, and a
    // length of at least 1 keeps the length - 1 subscripts below valid.
    if (idx->question_length < 1 || idx->question_length > QUESTION_MAX)
        return BANK_QUESTION_LENGTH;
    if (idx->answer_length < 1 || idx->answer_length > ANSWER_MAX)
        return BANK_ANSWER_LENGTH;
    if (!inside_file(idx->question_offset, idx->question_length, file_size))
        return BANK_QUESTION_OUTSIDE;
    if (!inside_file(idx->answer_offset, idx->answer_length, file_size))
        return BANK_ANSWER_OUTSIDE;
    if (read_at(fp, idx->question_offset, question, (size_t)idx->question_length) < 0 ||
        read_at(fp, idx->answer_offset, answer, (size_t)idx->answer_length) < 0)
        return BANK_READ_ERROR;
    if (question[idx->question_length - 1] != '\0')
        return BANK_QUESTION_UNTERMINATED;
    if (answer[idx->answer_length - 1] != '\0')
        return BANK_ANSWER_UNTERMINATED;
    crypt_string(question, idx->question_length - 1);
    crypt_string(answer, idx->answer_length - 1);
    return BANK_OK;
}

int read_bank_question(FILE *fp, long file_size, int n, question_index_entry *idx,
                       char *question, char *answer)
{
    int status;

    // A fault found before the index entry is decoded leaves idx all zero; a later fault leaves
    // the decoded entry there for the caller to inspect.
    memset(idx, 0, sizeof *idx);
    status = load_question(fp, file_size, n, idx, question, answer);
    if (status != BANK_OK) {
        // load_question may already have filled the buffers with scrambled bytes when it finds a
        // fault, so both are emptied here.
        question[0] = '\0';
        answer[0] = '\0';
    }
    return status;
}

const char *bank_status_text(int status)
{
    switch (status) {
    case BANK_OK: return "no fault";
    case BANK_READ_ERROR: return "the file cannot be read";
    case BANK_SHORT_FILE: return "the file is too short to hold a question count";
    case BANK_BAD_COUNT: return "the question count is below 1 or its index runs past the end of the file";
    case BANK_SHORT_INDEX: return "the index entry lies past the end of the file";
    // The limits in this text and the next are written out, so they must change together with
    // QUESTION_MAX and ANSWER_MAX.
    case BANK_QUESTION_LENGTH: return "the question length is outside 1 .. 4096";
    case BANK_ANSWER_LENGTH: return "the answer length is outside 1 .. 128";
    case BANK_QUESTION_OUTSIDE: return "the question text lies outside the file";
    case BANK_ANSWER_OUTSIDE: return "the answer text lies outside the file";
    case BANK_QUESTION_UNTERMINATED: return "the stored question does not end in a NUL byte";
    case BANK_ANSWER_UNTERMINATED: return "the stored answer does not end in a NUL byte";
    }
    return "unknown fault";
}

// Count must be at least 1, since it is used as a divisor. 17 is prime, so a count that is not a
// multiple of it is walked completely by plain steps: with 20 questions, 0 leads to 17, 14, 11 and
// so on.
int next_in_walk(int current, int count)
{
    long long at = (long long)current % count;

    // With 34 questions the walk runs 0, 17, then 1, 18, 2, 19, up to 16, 33; the outer remainder
    // turns 17 back into 0 and closes the round.
    if (count % QUESTION_STEP == 0 && at + QUESTION_STEP >= count)
        return (int)((at % QUESTION_STEP + 1) % QUESTION_STEP);
    return (int)((at + QUESTION_STEP) % count);
}

int round_length(int count)
{
    int n = 0, at = 0;

    // The walk starts at 0, so a step must be taken before testing for the return to 0; the n <
    // count bound ends the loop in any case.
    do {
        at = next_in_walk(at, count);
        n++;
    } while (at != 0 && n < count);
    return n;
}
