/* A host program as an application developer writes one against the
 * installed package: one text through encryption and back. */
#include <stdio.h>
#include <string.h>

#include "quelthavenvorn.h"
#ifdef HOST_USES_VORN
#include "vorn.h"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: host STORE-DIR\n");
        return 2;
    }
    char primary[512], backup[512], log[512];
    snprintf(primary, sizeof primary, "%s/keystore.qvk", argv[1]);
    snprintf(backup, sizeof backup, "%s/keystore.qvk.bak", argv[1]);
    snprintf(log, sizeof log, "%s/host.log", argv[1]);

    int32_t status = QueltClientVornInit(primary, backup, log);
    if (status != 0) {
        fprintf(stderr, "host: QueltClientVornInit: %d\n", status);
        return 1;
    }
    const char* text = "installed round trip";
    char base64[QUELT_BASE64_BUFFER_SIZE];
    char plain[QUELT_BLOCK_SIZE];
    status = QueltClientVornEncrypt(text, base64);
    if (status == 0) status = QueltClientVornDecrypt(base64, plain);
    int same = status == 0 && strcmp(plain, text) == 0;
#ifdef HOST_USES_VORN
    /* The companions' own functions are reachable through their targets too. */
    fprintf(stderr, "host: vorn says \"%s\" for 0\n", PlimStatusText(VORN_OK));
#endif
    if (QueltClientVornRelease() != 0 || !same) {
        fprintf(stderr, "host: round trip failed, status %d\n", status);
        return 1;
    }
    fprintf(stderr, "host: round trip ok\n");
    return 0;
}
