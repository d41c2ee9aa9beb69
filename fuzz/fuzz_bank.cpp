/* The question-file reader: a whole file, and the questions it names. */
#include "bankfile.h"

#include <cstdio>
#include <initializer_list>

// Reads the input as an in-memory stream and, once a positive count comes out of it, asks for
// questions inside and outside that count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (fp == nullptr)
        return 0;
    long file_size = 0;
    int count = 0;
    if (read_bank_count(fp, &file_size, &count) == BANK_OK && count > 0) {
        question_index_entry idx;
        char question[QUESTION_MAX], answer[ANSWER_MAX];
        // A count of 10 gives 0, 1, 5, 9, 10 and -1: both ends, the middle, and one past each end.
        for (int n : {0, 1, count / 2, count - 1, count, -1})
            read_bank_question(fp, file_size, n, &idx, question, answer);
        int walk = 0;
        for (int i = 0; i < 4 && count > 0; i++)
            walk = next_in_walk(walk, count);
    }
    fclose(fp);
    return 0;
}
