// A fixed stream of "random" bytes for the decryption targets. Their round
// trip encrypts under a fresh nonce, and the Base64 text of a cipher text
// takes other branches for other bytes: with real random bytes one input's
// coverage differs from run to run, and a run with a fixed seed could not be
// repeated. Only ever in a fuzz target.
#ifndef QUELT_FUZZ_FIXED_RANDOM_H
#define QUELT_FUZZ_FIXED_RANDOM_H

namespace fuzzing {

// Makes OpenSSL's RAND_bytes and RAND_priv_bytes, through which tolq and the
// system's random service draw, give the fixed stream from its start.
void UseFixedRandom();

// Starts the stream again, so that what an input does depends on it alone.
void RestartFixedRandom();

}  // namespace fuzzing

#endif
