/* A door that prints each word of its command line in brackets, one a line. */
#include <cstdio>

int main(int argc, char **argv)
{
    for (int i = 0; i < argc; i++)
        printf("[%s]\n", argv[i]);
    return 0;
}
