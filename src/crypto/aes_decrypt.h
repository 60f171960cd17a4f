/*
 * AES decryption module (FIPS-197): 128-, 192- and 256-bit keys, whole 16-byte blocks,
 * ECB or CBC mode, optional removal of a trailing 1, 2, ..., n padding (n = 1 to 15), and
 * step reports of the block decryption to a callback. No encryption operation.
 *
 * A context owns the imported and expanded key and an ISAAC generator seeded at allocation;
 * the generator only supplies the context's own IV, which no operation reads. AesdDecrypt
 * chains through the caller's IV buffer and leaves the context as it found it.
 *
 * Typical use: AesdAlloc; AesdSetOption; AesdKeyImport; AesdDecrypt with a null output
 * (size query); AesdDecrypt into a buffer of that capacity; AesdFree.
 */
#ifndef DOV_CRYPTO_AES_DECRYPT_H
#define DOV_CRYPTO_AES_DECRYPT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Option bits (AesdOption). */
typedef uint16_t AesdOption;
#define AesdOptionEcb ((AesdOption)1)
#define AesdOptionCbc ((AesdOption)2)
#define AesdOptionStepOn ((AesdOption)4)
#define AesdOptionStepOff ((AesdOption)8)

/* Results. Codes 2 to 8 name the offending argument by its position (code - 1). */
typedef int AesdResult;
enum {
    AesdResultOk = 0,
    AesdResultExpandFailed = 1,
    AesdResultBadArg1 = 2,
    AesdResultBadArg2 = 3,
    AesdResultBadArg3 = 4,
    AesdResultBadArg4 = 5,
    AesdResultBadArg5 = 6,
    AesdResultBadArg6 = 7,
    AesdResultBadArg7 = 8,
    AesdResultNoKey = 9,
    AesdResultNoMemory = 10,
    AesdResultBufferTooSmall = 11,
    AesdResultInvalid = 12
};

/* Step report: the 16 bytes of the step, its name, the round number, user data (always
 * null). The result is ignored. */
typedef int (*AesdStepCallback)(const uint8_t *data, const char *step, int round, void *user);

/* ISAAC with 256-word tables. */
typedef struct IsaacState {
    uint32_t unread;       /* words of results not yet drawn */
    uint32_t results[256]; /* the current batch; before initialisation, the seed */
    uint32_t memory[256];
    uint32_t accumulator;  /* ISAAC's a */
    uint32_t lastResult;   /* ISAAC's b */
    uint32_t counter;      /* ISAAC's c */
} IsaacState;

typedef struct AesdKey {
    uint32_t keyLength;      /* 16, 24 or 32 bytes */
    uint8_t *keyData;        /* owned copy of the key */
    uint32_t expandedLength; /* 16 * roundKeyCount: 176, 208 or 240 */
    uint8_t *expandedKey;    /* round key r at bytes 16r to 16r + 15; owned */
    uint32_t roundKeyCount;  /* keyWords + 7: 11, 13 or 15 */
    uint32_t keyWords;       /* keyLength / 4 */
} AesdKey;

typedef struct AesdContext {
    IsaacState *generator;
    AesdStepCallback stepCallback;
    AesdKey *keyRecord;
    uint16_t options;
    uint8_t iv[16];
} AesdContext;

/* Constant tables: 16 rows of 16, looked up by high nibble (row) and low nibble (column).
 * AesdGfMulTables holds the products by 2, 3, 9, 11, 13 and 14, in that order. */
extern const uint8_t AesdSbox[16][16];
extern const uint8_t AesdInvSbox[16][16];
extern const uint8_t AesdGfMulTables[6][16][16];
extern const uint8_t AesdRcon[10];

/* Step names passed to the callback. */
#define AESD_STEP_INPUT "iinput"
#define AESD_STEP_KEY_SCHEDULE "ik_sch"
#define AESD_STEP_KEY_ADD "ik_add"
#define AESD_STEP_SHIFT_ROWS "is_row"
#define AESD_STEP_SUB_BYTES "is_box"
#define AESD_STEP_MIX_COLUMNS "im_col"
#define AESD_STEP_OUTPUT "ioutput"

/* A new context (CBC, step reports off, a generated iv, no key), or null without memory. */
AesdContext *AesdAlloc(void);

/* By the low 16 bits of option: Ecb (iv zeroed), Cbc (iv = the 16 bytes at value, or 16
 * bytes from the generator for a null value), StepOn (value: the AesdStepCallback; null
 * gives 4 and leaves reports off), StepOff. Null context 2; any other option 3. */
AesdResult AesdSetOption(AesdContext *ctx, uint32_t option, const void *value);

/* Replaces the key: null context 2, null key 3, length not 16, 24 or 32 gives 4 (the
 * earlier key is kept); out of memory 10 and a failed expansion 1 (no key is left). */
AesdResult AesdKeyImport(AesdContext *ctx, const uint8_t *key, uint32_t length);

/* Decrypts inLen bytes (a multiple of 16) of in into out. *outLen is the capacity on entry
 * and the plaintext length on return. A null out is a size query: *outLen = inLen, 0.
 * In CBC mode iv is read and left holding the last ciphertext block; in ECB mode it is
 * neither read nor written but must still be non-null. padding (low 8 bits) nonzero
 * removes a trailing 1, 2, ..., n (n = 1 to 15) and zeroes those bytes, or gives 12.
 * in and out must not overlap. Allocates nothing. */
AesdResult AesdDecrypt(const AesdContext *ctx, const uint8_t *in, uint32_t inLen, uint8_t *out,
                       uint32_t *outLen, uint8_t *iv, int padding);

/* Null argument 2; a null context pointer 0; otherwise frees everything, clears *ctx, 0. */
AesdResult AesdFree(AesdContext **ctx);

/* Inside the module. */
AesdResult AesdKeyExpand(AesdContext *ctx);
AesdResult AesdKeyDestroy(AesdKey **key);
AesdResult AesdDecryptBlock(const AesdContext *ctx, uint8_t *block, uint32_t length);
AesdResult AesdSubByte(uint8_t *b);
AesdResult AesdInvSubByte(uint8_t *b);
AesdResult AesdWordRotLeft(uint8_t *word);
AesdResult AesdInvShiftRows(uint8_t *state);
AesdResult AesdInvMixCols(uint8_t *column);
/* The product for the multipliers 2, 3, 9, 11, 13 and 14; any other returns b. */
uint8_t AesdGfMul(uint8_t b, uint8_t multiplier);
/* Writes the seed text (time in UTC with milliseconds, a heap address, the process id),
 * terminator included, into at most AESD_SEED_TEXT_MAX bytes of text. */
#define AESD_SEED_TEXT_MAX 256
void AesdGetSeed(char *text);

/* ISAAC: initialisation (seed flag nonzero: mix in results as the seed), one generation,
 * and one byte drawn from results 255, 254, ... down to 0 before the next generation. */
void IsaacInit(IsaacState *state, int seedFlag);
void IsaacGenerate(IsaacState *state);
uint8_t IsaacNextByte(IsaacState *state);

#ifdef __cplusplus
}
#endif

#endif
