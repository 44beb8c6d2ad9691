/* Uses the installed Orvo library as any program would: opens a handle,
 * reads its last error, closes it, and uses the platform layer that
 * <orvo/orvo.h> brings. Prints the library files it runs with, so that the
 * test can tell the installed ones from any other copy. Sends nothing. */
#include <orvo/orvo.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const OrvoGuid family = {0xBF6DB409, 0xC83D, 0x44A3, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}};
    char text[256];

    OrvoHandle handle = OrvoOpenByGuid(&family);
    expect(handle != NULL, "OrvoOpenByGuid gave no handle");
    expect(OrvoGetLastError(handle) == 0, "a new handle's last error is not 0");
    expect(OrvoGetLastErrorMessage(handle, text, sizeof text) == 0 && strcmp(text, "Operation succeeded") == 0,
           "a new handle's last error text is not \"Operation succeeded\"");
    expect(OrvoGetSearchResultCount(handle) == 0, "a new handle has results");
    OrvoClose(handle);
    expect(OrvoGetLastError(handle) == -1, "a closed handle is still accepted");
    expect(OrvoOpen(0, &family) == NULL, "OrvoOpen accepted magic 0");

    PfHandle event = PfEventCreate();
    expect(event != NULL && PfEventSet(event) == 0 && PfWait(event, 0) == PF_WAIT_SIGNALED,
           "the platform layer's event does not work");
    PfClose(event);

    FILE *maps = fopen("/proc/self/maps", "r");
    char line[4096];
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL) {
        const char *path = strchr(line, '/');
        if (path != NULL && strstr(path, "/liborvo") != NULL && strstr(line, " r-xp ") != NULL)
            printf("loaded %s", path);
    }
    if (maps != NULL)
        fclose(maps);
    printf("%s\n", failures == 0 ? "consumer: ok" : "consumer: FAILED");
    return failures == 0 ? 0 : 1;
}
