// Sentences that the help of several commands shares.
#ifndef QUELT_TOOL_HELP_TEXTS_H
#define QUELT_TOOL_HELP_TEXTS_H

namespace quelt::tool {

inline constexpr const char* kKeyStatesHelp =
    "Keys are active (one at a time: it encrypts and decrypts), retired (they only decrypt the texts made under them) "
    "or dropped (gone for good, and every text under them with them).";

// retire and drop: what a dropped key costs.
inline constexpr const char* kDroppedForGoodHelp =
    " A dropped key is gone for good, and so is every text under it: run 'quelt reencrypt' first on the texts that "
    "are kept. ";

}  // namespace quelt::tool

#endif
