/*
 * Turns --wrap into the custody text a store keeps, resolving relative paths while the directory
 * they were typed in is still current. The text is refused for a PIN in it first, then its paths
 * are resolved, and its length is checked last, because resolving can lengthen it. On false the
 * line is printed and *custody may be half done.
 */
#include "custody_option.h"

#include "pin_source.h"
#include "platform.h"
#include "session.h"
#include "vorn.h"

namespace quelt::tool {

bool CustodyOption(const char* command, const std::string& wrap, std::string* custody) {
    static const std::string kFile = "file:";
    static const std::string kPkcs11 = "pkcs11:";
    if (wrap.compare(0, kPkcs11.size(), kPkcs11) == 0 && wrap.find("pin-value=") != std::string::npos) {
        ReportFailure(command, "a PIN never goes on the command line, where other users can see it: use the URI's "
                               "pin-source=file:PATH or the environment variable QUELT_PKCS11_PIN");
        return false;
    }
    *custody = wrap;
    if (wrap.compare(0, kFile.size(), kFile) == 0 && wrap.size() > kFile.size()) {
        std::string path = AbsolutePath(wrap.substr(kFile.size()));
        if (path.empty()) {
            ReportFailure(command, "the key file's path is relative and the current directory is unknown");
            return false;
        }
        *custody = kFile + path;
    }
    // The PIN file too: a relative one would be read from wherever a later command runs.
    PinFile pinFile;
    // The search runs on wrap, so valueBegin and valueEnd are positions in wrap. They fit *custody
    // as well because a text without the file: prefix is still an exact copy at this point; a new
    // step that edits *custody earlier would shift them.
    if (FindPinFile(wrap, &pinFile) && !pinFile.path.empty()) {
        std::string path = AbsolutePath(pinFile.path);
        if (path.empty()) {
            ReportFailure(command, "the PIN file's path is relative and the current directory is unknown");
            return false;
        }
        // A path that was already absolute and comes back the same leaves the URI exactly as
        // typed.
        if (path != pinFile.path)
            custody->replace(pinFile.valueBegin, pinFile.valueEnd - pinFile.valueBegin, PinSourceValue(path));
    }
    if (custody->size() > VORN_MAX_CUSTODY_TEXT) {
        ReportFailure(command, "--wrap is too long: the custody text is " + std::to_string(custody->size()) +
                                   " bytes, and a key store keeps at most " + std::to_string(VORN_MAX_CUSTODY_TEXT));
        return false;
    }
    return true;
}

void ReportUnknownCustody(const char* command) {
    ReportFailure(command, "--wrap names no custody: give none, file:PATH, pkcs11:URI or dpapi:");
}

}  // namespace quelt::tool
