"""The limits of the C functions, as include/quelthavenvorn.h defines them."""

from typing import Final

#: Size of the plain-text block that decryption writes, and of every working buffer.
BLOCK_SIZE: Final = 1000
#: Largest cipher text that encryption hands out: its Base64 still decodes into one block.
MAX_CIPHER_BYTES: Final = 999
#: Most plain bytes (of UTF-8, for a str) that encrypt with the shipped tolq.
MAX_PLAIN_BYTES: Final = 960
#: Longest Base64 text that encryption writes (4 * ceil(999 / 3)).
MAX_BASE64_CHARS: Final = 1332
#: Room that encryption's output needs: the longest Base64 text and its NUL.
BASE64_BUFFER_SIZE: Final = MAX_BASE64_CHARS + 1
#: Longest Base64 text that decryption looks at; longer texts are refused.
MAX_DECODE_CHARS: Final = 1335
