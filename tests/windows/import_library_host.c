/* A C host linked through quelthavenvorn.lib, the import library made for
 * hosts of other toolchains, rather than through mingw's own: the four
 * functions are found in quelthavenvorn.dll and a text makes its round trip.
 * usage: windows_import_library_host <folder for the key store and log> */
#include <direct.h>
#include <stdio.h>
#include <string.h>

#include "quelthavenvorn.h"

int main(int argc, char** argv) {
    static const char text[] = "through the import library";
    char primary[600];
    char backup[600];
    char log[600];
    char base64[QUELT_BASE64_BUFFER_SIZE] = {0};
    char plain[QUELT_BLOCK_SIZE] = {0};
    if (argc != 2 || strlen(argv[1]) > 500) return 2;
    _mkdir(argv[1]); /* there already, after an earlier run */
    snprintf(primary, sizeof primary, "%s/keys.vks", argv[1]);
    snprintf(backup, sizeof backup, "%s/keys.vks.bak", argv[1]);
    snprintf(log, sizeof log, "%s/debug.log", argv[1]);
    if (QueltClientVornInit(primary, backup, log) != 0) return 3;
    if (QueltClientVornEncrypt(text, base64) != 0) return 4;
    if (QueltClientVornDecrypt(base64, plain) != 0) return 5;
    if (strcmp(plain, text) != 0) return 6;
    if (QueltClientVornRelease() != 0) return 7;
    fprintf(stderr, "round trip through quelthavenvorn.lib\n");
    return 0;
}
