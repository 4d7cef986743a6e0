/* A minimal archiver library written against <mizuru/arcapi.h> alone: its command entry
 * answers a fixed code so a test can tell which copy of the library was loaded, and copies
 * the command text into the output buffer. */
#include <mizuru/arcapi.h>
#include <string.h>

#ifndef TEST_LIBRARY_ANSWER
#define TEST_LIBRARY_ANSWER 1
#endif

__attribute__((visibility("default"))) int32_t Unlha(MZ_HWND window, const char *command, char *output, uint32_t size) {
    (void)window;
    if (output && size > 0) {
        strncpy(output, command ? command : "", size - 1);
        output[size - 1] = '\0';
    }
    return TEST_LIBRARY_ANSWER;
}
