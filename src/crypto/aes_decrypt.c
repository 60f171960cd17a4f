/* AES decryption module: contexts, options, key import and expansion, the FIPS-197 inverse
 * cipher byte by byte through the constant tables, ECB/CBC and padding removal. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif

#include "aes_decrypt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <process.h>
#include <sys/timeb.h>
/* Decrypts AES data in whole 16-byte blocks under a context that holds the key record, the option
   bits, a random generator and an optional step callback. AesdAlloc seeds the generator and
   selects CBC, AesdKeyImport copies a key and expands it into round keys, and AesdDecrypt then
   runs AesdDecryptBlock over each block. A key must be imported before any block can be decrypted.
   Chaining goes through the caller's iv argument, not through the IV stored in the context. */
#define AESD_PROCESS_ID() ((int)_getpid())
#else
#include <unistd.h>
#define AESD_PROCESS_ID() ((int)getpid())
#endif

/* Indexed by the STEP_ constants below, so both lists must keep the same order: STEP_KEY_ADD is 2
   and picks AESD_STEP_KEY_ADD. */
static const char *const kStepNames[7] = {
    AESD_STEP_INPUT, AESD_STEP_KEY_SCHEDULE, AESD_STEP_KEY_ADD, AESD_STEP_SHIFT_ROWS,
    AESD_STEP_SUB_BYTES, AESD_STEP_MIX_COLUMNS, AESD_STEP_OUTPUT,
};
enum { STEP_INPUT, STEP_KEY_SCHEDULE, STEP_KEY_ADD, STEP_SHIFT_ROWS, STEP_SUB_BYTES, STEP_MIX_COLUMNS, STEP_OUTPUT };

/* ---- byte-level steps ---- */

uint8_t AesdGfMul(uint8_t b, uint8_t multiplier)
{
    int t;
    switch (multiplier) {
    case 2: t = 0; break;
    case 3: t = 1; break;
    case 9: t = 2; break;
    case 11: t = 3; break;
    case 13: t = 4; break;
    case 14: t = 5; break;
    default: return b;
    }
    /* The high nibble picks the row and the low nibble the column: 0x57 times 9 reads
       AesdGfMulTables[2][5][7]. A multiplier without a table has already returned b unchanged. */
    return AesdGfMulTables[t][b >> 4][b & 0x0F];
}

AesdResult AesdSubByte(uint8_t *b)
{
    if (b == NULL)
        return AesdResultBadArg1;
    *b = AesdSbox[*b >> 4][*b & 0x0F];
    return AesdResultOk;
}

AesdResult AesdInvSubByte(uint8_t *b)
{
    if (b == NULL)
        return AesdResultBadArg1;
    *b = AesdInvSbox[*b >> 4][*b & 0x0F];
    return AesdResultOk;
}

AesdResult AesdWordRotLeft(uint8_t *word)
{
    uint8_t t;
    if (word == NULL)
        return AesdResultBadArg1;
    t = word[0];
    word[0] = word[1];
    word[1] = word[2];
    word[2] = word[3];
    word[3] = t;
    return AesdResultOk;
}

AesdResult AesdInvShiftRows(uint8_t *state)
{
    /* The state is stored by columns, so byte i lies in row i % 4, and row r moves right by r
       columns. Byte 1 (row 1, column 0) therefore takes old byte 13 (row 1, column 3). */
    static const uint8_t from[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};
    uint8_t old[16];
    int i;
    if (state == NULL)
        return AesdResultBadArg1;
    memcpy(old, state, 16);
    for (i = 0; i < 16; ++i)
        state[i] = old[from[i]];
    return AesdResultOk;
}

AesdResult AesdInvMixCols(uint8_t *c)
{
    uint8_t a0, a1, a2, a3;
    if (c == NULL)
        return AesdResultBadArg1;
    /* All four inputs are saved first because each output byte depends on all of them. */
    a0 = c[0];
    a1 = c[1];
    a2 = c[2];
    a3 = c[3];
    c[0] = (uint8_t)(AesdGfMul(a0, 14) ^ AesdGfMul(a1, 11) ^ AesdGfMul(a2, 13) ^ AesdGfMul(a3, 9));
    c[1] = (uint8_t)(AesdGfMul(a0, 9) ^ AesdGfMul(a1, 14) ^ AesdGfMul(a2, 11) ^ AesdGfMul(a3, 13));
    c[2] = (uint8_t)(AesdGfMul(a0, 13) ^ AesdGfMul(a1, 9) ^ AesdGfMul(a2, 14) ^ AesdGfMul(a3, 11));
    c[3] = (uint8_t)(AesdGfMul(a0, 11) ^ AesdGfMul(a1, 13) ^ AesdGfMul(a2, 9) ^ AesdGfMul(a3, 14));
    return AesdResultOk;
}

/* ---- seed and context ---- */

/* The current time in whole seconds and their milliseconds. MinGW's default C runtime (msvcrt)
 * has no timespec_get; _ftime64 gives the same from every Windows C runtime. */
static void CurrentTime(time_t *seconds, int *ms)
{
#ifdef _WIN32
    struct __timeb64 now;
    _ftime64(&now);
    *seconds = (time_t)now.time;
    *ms = (int)now.millitm;
#else
    struct timespec ts;
    if (timespec_get(&ts, TIME_UTC) != TIME_UTC) {
        ts.tv_sec = time(NULL);
        ts.tv_nsec = 0;
    }
    *seconds = ts.tv_sec;
    *ms = (int)(ts.tv_nsec / 1000000);
#endif
}

void AesdGetSeed(char *text)
{
    struct tm utc;
    time_t seconds;
    int ms;
    void *block;
    uintptr_t address;

    CurrentTime(&seconds, &ms);
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif

    block = calloc((size_t)ms, 1);
    address = (uintptr_t)block + (uintptr_t)ms;
    snprintf(text, AESD_SEED_TEXT_MAX, "%04d%02d%02d%02d%02d%02d%03d%p%d", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms, (void *)address,
             AESD_PROCESS_ID());
    free(block);
}

AesdContext *AesdAlloc(void)
{
    AesdContext *ctx;
    /* Zeroed whole: the seed is the text and its terminator followed by zero bytes. */
    char seed[AESD_SEED_TEXT_MAX];
    int i;

    ctx = (AesdContext *)calloc(1, sizeof *ctx);
    if (ctx == NULL)
        return NULL;
    ctx->generator = (IsaacState *)calloc(1, sizeof *ctx->generator);
    if (ctx->generator == NULL) {
        free(ctx);
        return NULL;
    }

    memset(seed, 0, sizeof seed);
    AesdGetSeed(seed);
    /* Packs 64 words from 4 * 64 = 256 bytes, low byte first on every machine, so
       AESD_SEED_TEXT_MAX must be at least 256. */
    for (i = 0; i < 64; ++i) {
        const uint8_t *p = (const uint8_t *)seed + 4 * i;
        ctx->generator->results[i] =
            (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }
    /* Must come after the seed words are stored and before the CBC option below, which draws a
       16-byte IV from the generator. */
    IsaacInit(ctx->generator, 1);

    ctx->keyRecord = NULL;
    AesdSetOption(ctx, AesdOptionCbc, NULL);
    ctx->stepCallback = NULL;
    AesdSetOption(ctx, AesdOptionStepOff, NULL);
    return ctx;
}

/* Only the low 16 bits of option count. ECB and CBC exclude each other, as do step on and step
   off, so a case clears the opposite bit before setting its own. */
AesdResult AesdSetOption(AesdContext *ctx, uint32_t option, const void *value)
{
    int i;

    if (ctx == NULL)
        return AesdResultBadArg1;

    switch (option & 0xFFFFu) {
    case AesdOptionEcb:
        ctx->options &= (uint16_t)~AesdOptionCbc;
        memset(ctx->iv, 0, sizeof ctx->iv);
        ctx->options |= AesdOptionEcb;
        return AesdResultOk;
    case AesdOptionCbc:
        ctx->options &= (uint16_t)~AesdOptionEcb;
        if (value != NULL)
            memcpy(ctx->iv, value, sizeof ctx->iv);
        else
            for (i = 0; i < 16; ++i)
                ctx->iv[i] = IsaacNextByte(ctx->generator);
        ctx->options |= AesdOptionCbc;
        return AesdResultOk;
    case AesdOptionStepOn:
        /* A null callback returns an error but also switches reporting off, so an earlier callback
           does not survive the failed call. */
        if (value == NULL) {
            ctx->stepCallback = NULL;
            ctx->options &= (uint16_t)~AesdOptionStepOn;
            ctx->options |= AesdOptionStepOff;
            return AesdResultBadArg3;
        }
        ctx->options &= (uint16_t)~AesdOptionStepOff;
        ctx->options |= AesdOptionStepOn;
        /* The callback travels through the untyped value argument. */
        memcpy(&ctx->stepCallback, &value, sizeof ctx->stepCallback);
        return AesdResultOk;
    case AesdOptionStepOff:
        ctx->options &= (uint16_t)~AesdOptionStepOn;
        ctx->options |= AesdOptionStepOff;
        ctx->stepCallback = NULL;
        return AesdResultOk;
    default:
        return AesdResultBadArg2;
    }
}

AesdResult AesdFree(AesdContext **ctx)
{
    if (ctx == NULL)
        return AesdResultBadArg1;
    if (*ctx == NULL)
        return AesdResultOk;
    AesdKeyDestroy(&(*ctx)->keyRecord);
    free((*ctx)->generator);
    free(*ctx);
    *ctx = NULL;
    return AesdResultOk;
}

/* ---- keys ---- */

AesdResult AesdKeyDestroy(AesdKey **key)
{
    AesdKey *k;
    if (key == NULL || *key == NULL)
        return AesdResultOk;
    k = *key;
    /* Clearing needs the lengths, so they are reset only afterwards. The null checks matter for a
       half-built record, where a length is stored before its allocation has succeeded. */
    if (k->keyData != NULL)
        memset(k->keyData, 0, k->keyLength);
    if (k->expandedKey != NULL)
        memset(k->expandedKey, 0, k->expandedLength);
    free(k->keyData);
    free(k->expandedKey);
    k->keyData = NULL;
    k->expandedKey = NULL;
    k->keyLength = k->expandedLength = k->roundKeyCount = k->keyWords = 0;
    free(k);
    *key = NULL;
    return AesdResultOk;
}

AesdResult AesdKeyExpand(AesdContext *ctx)
{
    AesdKey *k;
    uint8_t *w;
    uint32_t i, nk, words;

    if (ctx == NULL)
        return AesdResultBadArg1;
    k = ctx->keyRecord;
    if (k == NULL)
        return AesdResultNoKey;

    /* A 16-byte key gives 4 words, 11 round keys and 176 bytes; a 32-byte key gives 8, 15 and 240.
       There is one round key more than there are rounds. */
    k->keyWords = k->keyLength / 4;
    k->roundKeyCount = k->keyWords + 7;
    k->expandedLength = 16 * k->roundKeyCount;
    k->expandedKey = (uint8_t *)calloc(k->expandedLength, 1);
    if (k->expandedKey == NULL)
        return AesdResultNoMemory;

    w = k->expandedKey;
    nk = k->keyWords;
    words = 4 * k->roundKeyCount;
    memcpy(w, k->keyData, k->keyLength);
    /* The first nk words are the key itself. Each later word combines the word before it with the
       one nk places back, so the loop must run upwards. */
    for (i = nk; i < words; ++i) {
        uint8_t temp[4];
        uint32_t j;
        memcpy(temp, w + 4 * (i - 1), 4);
        /* With nk = 4 this falls on words 4, 8 and so on up to 40, which use AesdRcon[0] to
           AesdRcon[9]. The branch after it applies only to 32-byte keys, at words 12, 20 and so
           on. */
        if (i % nk == 0) {
            AesdWordRotLeft(temp);
            for (j = 0; j < 4; ++j)
                AesdSubByte(&temp[j]);
            temp[0] = (uint8_t)(temp[0] ^ AesdRcon[i / nk - 1]);
        } else if (nk > 6 && i % nk == 4) {
            for (j = 0; j < 4; ++j)
                AesdSubByte(&temp[j]);
        }
        for (j = 0; j < 4; ++j)
            w[4 * i + j] = (uint8_t)(w[4 * (i - nk) + j] ^ temp[j]);
    }
    return AesdResultOk;
}

AesdResult AesdKeyImport(AesdContext *ctx, const uint8_t *key, uint32_t length)
{
    AesdKey *k;

    if (ctx == NULL)
        return AesdResultBadArg1;
    if (key == NULL)
        return AesdResultBadArg2;
    if (length != 16 && length != 24 && length != 32)
        return AesdResultBadArg3;

    /* Rejected arguments have returned by now and leave the old key in place, but a failed
       allocation below does not. key must not point into the old record, which is freed before the
       copy. */
    AesdKeyDestroy(&ctx->keyRecord);
    k = (AesdKey *)calloc(1, sizeof *k);
    if (k == NULL)
        return AesdResultNoMemory;
    ctx->keyRecord = k;
    k->keyLength = length;
    k->keyData = (uint8_t *)calloc(length, 1);
    if (k->keyData == NULL) {
        AesdKeyDestroy(&ctx->keyRecord);
        return AesdResultNoMemory;
    }
    memcpy(k->keyData, key, length);
    if (AesdKeyExpand(ctx) != AesdResultOk) {
        AesdKeyDestroy(&ctx->keyRecord);
        return AesdResultExpandFailed;
    }
    return AesdResultOk;
}

/* ---- the inverse cipher ---- */

static void report(const AesdContext *ctx, int step, int round, const uint8_t *data)
{
    if (ctx->stepCallback != NULL)
        ctx->stepCallback(data, kStepNames[step], round, NULL);
}

/* r selects the round key, while reported_round goes only to the callback; they differ in the last
   round, where they are 0 and 1. after names the step reported for the resulting state. */
static void add_round_key(const AesdContext *ctx, uint8_t *state, uint32_t r, int reported_round, int after)
{
    const uint8_t *rk = ctx->keyRecord->expandedKey + 16 * r;
    int i;
    for (i = 0; i < 16; ++i)
        state[i] ^= rk[i];
    report(ctx, STEP_KEY_SCHEDULE, reported_round, rk);
    report(ctx, after, reported_round, state);
}

static void inv_sub_bytes(uint8_t *state)
{
    int i;
    for (i = 0; i < 16; ++i)
        AesdInvSubByte(&state[i]);
}

AesdResult AesdDecryptBlock(const AesdContext *ctx, uint8_t *block, uint32_t length)
{
    int nr, r, c;

    if (ctx == NULL)
        return AesdResultBadArg1;
    if (block == NULL)
        return AesdResultBadArg2;
    if (length != 16)
        return AesdResultBadArg3;
    if (ctx->keyRecord == NULL)
        return AesdResultNoKey;

    /* For a 16-byte key nr is 10: round key 10 is added first, the loop uses 9 down to 1, and the
       last round uses 0. */
    nr = (int)ctx->keyRecord->roundKeyCount - 1;
    report(ctx, STEP_INPUT, nr, block);
    add_round_key(ctx, block, (uint32_t)nr, nr, STEP_KEY_ADD);

    for (r = nr - 1; r >= 1; --r) {
        AesdInvShiftRows(block);
        report(ctx, STEP_SHIFT_ROWS, r, block);
        inv_sub_bytes(block);
        report(ctx, STEP_SUB_BYTES, r, block);
        /* The round keys are stored as expanded for encryption, so each is added before
           AesdInvMixCols. Swapping the two steps would need round keys put through the same column
           transform. */
        add_round_key(ctx, block, (uint32_t)r, r, STEP_KEY_ADD);
        for (c = 0; c < 4; ++c)
            AesdInvMixCols(block + 4 * c);
        report(ctx, STEP_MIX_COLUMNS, r, block);
    }

    /* The last round leaves out the column mixing, as the final round of encryption does. */
    AesdInvShiftRows(block);
    report(ctx, STEP_SHIFT_ROWS, 1, block);
    inv_sub_bytes(block);
    report(ctx, STEP_SUB_BYTES, 1, block);
    add_round_key(ctx, block, 0, 1, STEP_OUTPUT);
    return AesdResultOk;
}

/* ---- buffers ---- */

AesdResult AesdDecrypt(const AesdContext *ctx, const uint8_t *in, uint32_t inLen, uint8_t *out,
                       uint32_t *outLen, uint8_t *iv, int padding)
{
    uint32_t capacity, k, blocks, n, i;
    uint16_t opts;
    int cbc;

    if (ctx == NULL)
        return AesdResultBadArg1;
    if (in == NULL)
        return AesdResultBadArg2;
    if (inLen % 16 != 0)
        return AesdResultBadArg3;
    if (outLen == NULL)
        return AesdResultBadArg5;

    /* The capacity is read before *outLen is overwritten. A null out makes the call a size query
       that answers with the full inLen, since the padding is unknown until the data is decrypted. */
    capacity = *outLen;
    *outLen = inLen;
    if (out == NULL)
        return AesdResultOk;
    if (capacity < inLen)
        return AesdResultBufferTooSmall;
    if (iv == NULL)
        return AesdResultBadArg6;
    if (ctx->keyRecord == NULL)
        return AesdResultNoKey;

    opts = ctx->options;
    if (opts >= 16 || opts == 0 || ((opts & AesdOptionEcb) && (opts & AesdOptionCbc)))
        return AesdResultInvalid;
    cbc = (opts & AesdOptionCbc) != 0;

    memcpy(out, in, inLen);
    blocks = inLen / 16;
    for (k = 0; k < blocks; ++k) {
        uint8_t *block = out + 16 * k;
        /* Later blocks chain to the previous ciphertext block, which is read from in because out
           already holds plaintext there. In CBC mode in and out must therefore not overlap. */
        if (cbc && k > 0)
            memcpy(iv, in + 16 * (k - 1), 16);
        AesdDecryptBlock(ctx, block, 16);
        if (cbc)
            for (i = 0; i < 16; ++i)
                block[i] ^= iv[i];
    }
    /* Leaves the last ciphertext block in iv, so a following call can continue the chain. Without
       the length test an empty input would read before in. */
    if (cbc && inLen > 0)
        memcpy(iv, in + inLen - 16, 16);

    if ((padding & 0xFF) == 0)
        return AesdResultOk;

    /* An empty plaintext has no padding to remove: it cannot be validly padded. */
    if (inLen == 0)
        return AesdResultInvalid;
    n = out[inLen - 1];
    if (n < 1 || n > 15)
        return AesdResultInvalid;
    /* The padding bytes count up to their own number: a block ending in 1, 2, 3 gives n = 3 and
       leaves 13 bytes. On a mismatch *outLen stays inLen and out keeps the decrypted bytes. */
    for (i = 0; i < n; ++i)
        if (out[inLen - 1 - i] != n - i)
            return AesdResultInvalid;
    memset(out + inLen - n, 0, n);
    *outLen = inLen - n;
    return AesdResultOk;
}
