/* SM4 block cipher (GB/T 32907), decryption only: key schedule, ECB and CBC over whole blocks. */
#include "sm4.h"

#include <string.h>

const uint8_t SM4_Sbox[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};

/* Masks the four key words before the first round of the key schedule. */
const uint32_t SM4_FK[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

/* Byte j (0 = most significant) of word i is (4i + j) * 7 mod 256. */
const uint32_t SM4_CK[32] = {
    0x00070E15, 0x1C232A31, 0x383F464D, 0x545B6269,
    0x70777E85, 0x8C939AA1, 0xA8AFB6BD, 0xC4CBD2D9,
    0xE0E7EEF5, 0xFC030A11, 0x181F262D, 0x343B4249,
    0x50575E65, 0x6C737A81, 0x888F969D, 0xA4ABB2B9,
    0xC0C7CED5, 0xDCE3EAF1, 0xF8FF060D, 0x141B2229,
    0x30373E45, 0x4C535A61, 0x686F767D, 0x848B9299,
    0xA0A7AEB5, 0xBCC3CAD1, 0xD8DFE6ED, 0xF4FB0209,
    0x10171E25, 0x2C333A41, 0x484F565D, 0x646B7279,
};

/* n must be 1 to 31, since 0 would shift by 32. The callers pass constants from 2 to 24. */
static uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

static void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint8_t SM4_SubByte(uint8_t b) { return SM4_Sbox[b]; }

uint32_t SM4_LoadBE32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* Substitutes each of the four bytes through the S-box and puts it back in its own position;
   mixing between bytes is left to the rotations in SM4_RoundT and SM4_KeyT. */
static uint32_t tau(uint32_t x)
{
    return ((uint32_t)SM4_SubByte((uint8_t)(x >> 24)) << 24) |
           ((uint32_t)SM4_SubByte((uint8_t)(x >> 16)) << 16) |
           ((uint32_t)SM4_SubByte((uint8_t)(x >> 8)) << 8) | (uint32_t)SM4_SubByte((uint8_t)x);
}

/* The data-round transform: after tau, XORing rotated copies spreads each substituted byte over
   the whole word. The key schedule uses other rotations, so the two functions are not
   interchangeable. */
uint32_t SM4_RoundT(uint32_t x)
{
    uint32_t b = tau(x);
    return b ^ rotl32(b, 2) ^ rotl32(b, 10) ^ rotl32(b, 18) ^ rotl32(b, 24);
}

uint32_t SM4_KeyT(uint32_t x)
{
    uint32_t b = tau(x);
    return b ^ rotl32(b, 13) ^ rotl32(b, 23);
}

unsigned XorBytes(const uint8_t *a, const uint8_t *b, uint8_t *out, unsigned len)
{
    unsigned i;
    for (i = 0; i < len; ++i)
        out[i] = (uint8_t)(a[i] ^ b[i]);
    return len;
}

void SM4_KeySchedule(const uint8_t key[16], SM4_RoundKeys *rk)
{
    uint32_t k[4];
    int i;

    /* From here k is a sliding window over the last four words of the key sequence. */
    for (i = 0; i < 4; ++i)
        k[i] = SM4_LoadBE32(key + 4 * i) ^ SM4_FK[i];
    for (i = 0; i < 32; ++i) {
        uint32_t next = k[0] ^ SM4_KeyT(k[1] ^ k[2] ^ k[3] ^ SM4_CK[i]);
        /* Keys are stored in the order they are generated, which is the encryption order;
           SM4_DecryptBlock does the reversing. */
        rk->rk[i] = next;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = next;
    }
}

void SM4_DecryptBlock(const uint8_t in[16], uint8_t out[16], const SM4_RoundKeys *rk)
{
    uint32_t x0 = SM4_LoadBE32(in), x1 = SM4_LoadBE32(in + 4);
    uint32_t x2 = SM4_LoadBE32(in + 8), x3 = SM4_LoadBE32(in + 12);
    int i;

    for (i = 0; i < 32; ++i) {
        /* Decryption is the same round as encryption with the keys taken backwards: round 0 uses
           rk[31] and round 31 uses rk[0]. The word replaced is recovered because XORing the same
           SM4_RoundT value twice cancels out. */
        uint32_t next = x0 ^ SM4_RoundT(x1 ^ x2 ^ x3 ^ rk->rk[31 - i]);
        x0 = x1;
        x1 = x2;
        x2 = x3;
        x3 = next;
    }
    /* The input has been read whole: out may be in. */
    store_be32(out, x3);
    /* The four words leave in reverse order, x3 first. This final swap is what lets one round
       structure serve both directions. */
    store_be32(out + 4, x2);
    store_be32(out + 8, x1);
    store_be32(out + 12, x0);
}

int SM4_EcbDecrypt(uint8_t *out, int len, const uint8_t *in, const uint8_t key[16])
{
    SM4_RoundKeys rk;
    int done = 0;

    memset(&rk, 0, sizeof rk);
    SM4_KeySchedule(key, &rk);
    /* Blocks are independent, so each needs only the shared round keys. The loop moves in steps of
       16, so a len of 32 runs it twice and returns 32, while a len of 0 returns 0. */
    while (done < len) {
        SM4_DecryptBlock(in + done, out + done, &rk);
        done += 16;
    }
    return done;
}

int SM4_CbcDecrypt(const uint8_t iv[16], uint8_t *out, int len, const uint8_t *in,
                   const uint8_t key[16])
{
    SM4_RoundKeys rk;
    uint8_t chain[16];
    int done = 0;

    memset(&rk, 0, sizeof rk);
    SM4_KeySchedule(key, &rk);
    /* The chaining block is a local copy, so the caller's iv keeps its value and a later call must
       be given its own starting block. */
    memcpy(chain, iv, 16);
    while (done < len) {
        SM4_DecryptBlock(in, out, &rk);
        /* The first block is XORed with the IV, each later one with the ciphertext block before
           it. */
        XorBytes(out, chain, out, 16);
        /* Saves this ciphertext block for the next round. It is read after out has been written,
           so decrypting in place would save plaintext here and spoil the next block. */
        memcpy(chain, in, 16);
        in += 16;
        out += 16;
        done += 16;
    }
    return done;
}

int SM4_Decrypt(const uint8_t *iv, uint8_t *out, int len, const uint8_t *in, const uint8_t *key,
                uint8_t mode)
{
    if (out == NULL || in == NULL || key == NULL || len <= 0)
        return -1;
    /* len is known to be positive here, so the remainder test alone ensures whole blocks and at
       least one of them. */
    if (len % 16 != 0)
        return -1;
    if (mode != SM4_MODE_ECB && mode != SM4_MODE_CBC)
        return -1;
    if (mode == SM4_MODE_CBC && iv == NULL)
        return -1;

    if (mode == SM4_MODE_ECB)
        len = SM4_EcbDecrypt(out, len, in, key);
    else
        len = SM4_CbcDecrypt(iv, out, len, in, key);

    /* Both modes return the len they were given, so out[len - 1] is the last decrypted byte. With
       len 32 and a last byte of 5 the result is 27. */
    return len - (int)out[len - 1];
}
