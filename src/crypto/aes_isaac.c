/* The ISAAC generator with 256-word tables, as published. */
#include "aes_decrypt.h"

/* Turns a seed held in the results array into a stream of bytes. IsaacInit must run first: it
   fills memory, makes the first batch and marks it unread. IsaacNextByte then counts unread down
   and calls IsaacGenerate for a new batch when none is left. All state lives in the caller's
   IsaacState. */
#define ISAAC_WORDS 256

#define ISAAC_MIX(a, b, c, d, e, f, g, h) \
    do {                                  \
        a ^= b << 11; d += a; b += c;     \
        b ^= c >> 2;  e += b; c += d;     \
        c ^= d << 8;  f += c; d += e;     \
        d ^= e >> 16; g += d; e += f;     \
        e ^= f << 10; h += e; f += g;     \
        f ^= g >> 4;  a += f; g += h;     \
        g ^= h << 8;  b += g; h += a;     \
        h ^= a >> 9;  c += h; a += b;     \
    } while (0)

/* Leaves unread alone, so each caller must set it after the batch is replaced. */
void IsaacGenerate(IsaacState *s)
{
    uint32_t *mm = s->memory;
    uint32_t a = s->accumulator;
    uint32_t b = s->lastResult + (++s->counter);
    int i;

    for (i = 0; i < ISAAC_WORDS; ++i) {
        /* The old word is kept because mm[i] is overwritten before the result is formed from it. */
        uint32_t x = mm[i], y;
        switch (i & 3) {
        case 0: a ^= a << 13; break;
        case 1: a ^= a >> 6; break;
        case 2: a ^= a << 2; break;
        default: a ^= a >> 16; break;
        }
        /* Reads the word half the table away, wrapping round: i = 200 takes word 72. */
        a += mm[(i + ISAAC_WORDS / 2) & (ISAAC_WORDS - 1)];
        mm[i] = y = mm[(x >> 2) & (ISAAC_WORDS - 1)] + a + b;
        s->results[i] = b = mm[(y >> 10) & (ISAAC_WORDS - 1)] + x;
    }
    s->accumulator = a;
    s->lastResult = b;
}

void IsaacInit(IsaacState *s, int seedFlag)
{
    uint32_t a, b, c, d, e, f, g, h;
    int i;

    s->accumulator = s->lastResult = s->counter = 0;
    a = b = c = d = e = f = g = h = 0x9E3779B9u;
    for (i = 0; i < 4; ++i)
        ISAAC_MIX(a, b, c, d, e, f, g, h);

    for (i = 0; i < ISAAC_WORDS; i += 8) {
        if (seedFlag) {
            a += s->results[i];     b += s->results[i + 1];
            c += s->results[i + 2]; d += s->results[i + 3];
            e += s->results[i + 4]; f += s->results[i + 5];
            g += s->results[i + 6]; h += s->results[i + 7];
        }
        ISAAC_MIX(a, b, c, d, e, f, g, h);
        s->memory[i] = a;     s->memory[i + 1] = b;
        s->memory[i + 2] = c; s->memory[i + 3] = d;
        s->memory[i + 4] = e; s->memory[i + 5] = f;
        s->memory[i + 6] = g; s->memory[i + 7] = h;
    }
    /* After the first pass memory[0] to memory[7] depend on seed words 0 to 7 alone; a to h now
       carry the rest back to them. */
    if (seedFlag) {
        /* Second pass: let every seed word affect all of memory. */
        for (i = 0; i < ISAAC_WORDS; i += 8) {
            a += s->memory[i];     b += s->memory[i + 1];
            c += s->memory[i + 2]; d += s->memory[i + 3];
            e += s->memory[i + 4]; f += s->memory[i + 5];
            g += s->memory[i + 6]; h += s->memory[i + 7];
            ISAAC_MIX(a, b, c, d, e, f, g, h);
            s->memory[i] = a;     s->memory[i + 1] = b;
            s->memory[i + 2] = c; s->memory[i + 3] = d;
            s->memory[i + 4] = e; s->memory[i + 5] = f;
            s->memory[i + 6] = g; s->memory[i + 7] = h;
        }
    }

    /* Overwrites the seed in results with the first batch. */
    IsaacGenerate(s);
    s->unread = ISAAC_WORDS;
}

uint8_t IsaacNextByte(IsaacState *s)
{
    /* At zero the decrement wraps, so unread must be set again below. */
    if (s->unread-- == 0) {
        IsaacGenerate(s);
        /* 255, not 256, because this call already takes word 255. */
        s->unread = ISAAC_WORDS - 1;
    }
    return (uint8_t)s->results[s->unread];
}
