// The built-in table of supported pad models. Vendor and product IDs are this project's own.
#include "model_table.h"

namespace {

// Describes the supported pads as rows of IDs, screen size, coordinate ranges and names, and
// answers whether a vendor or usage page belongs to a known set. g_modelIndex selects the row that
// CurrentModel hands out by reference, so code that fills in values for the current pad changes
// g_modelTable itself. Those two objects are the only mutable state here and no lock guards them.
// The vendor sets are kept apart from the rows, so adding a pad from a new vendor means looking at
// both the table and the sets.
constexpr uint32_t kLegacyVendor = 0xD0A0;
// The A1 and A2 IDs belong to both vendor sets below, A3 and A4 only to the control channel set.
// The legacy ID belongs to neither.
constexpr uint32_t kVendorA1 = 0xD0A1;
constexpr uint32_t kVendorA2 = 0xD0A2;
constexpr uint32_t kVendorA3 = 0xD0A3;
constexpr uint32_t kVendorA4 = 0xD0A4;
constexpr uint32_t kVendorWithoutRow = 0xD0A5;

// Rows of one model share one text.
const char kNoName[] = "";
// A model name does not identify a row. kModel_SQ0105 stands in row 0 with maxima of 10206 by 7422
// and in row 7 with 43400 by 27200, so rows have to be told apart by vid and pid.
const char kModel_SQ0101[] = "SQ0101";
const char kModel_SQ0102[] = "SQ0102";
const char kModel_SQ0103[] = "SQ0103";
const char kModel_SQ0104[] = "SQ0104";
const char kModel_SQ0105[] = "SQ0105";
const char kModel_SQ0106[] = "SQ0106";
const char kModel_SQ0107[] = "SQ0107";
const char kModel_SQ0109[] = "SQ0109";
const char kModel_SQ0110[] = "SQ0110";
const char kModel_SQ0111[] = "SQ0111";
const char kModel_SQ0112[] = "SQ0112";
const char kModel_SQ0114[] = "SQ0114";
// The "en" in a name does not settle whether a row is encrypted: rows 34 and 42 use
// kModel_enSQ0102 with `encrypted` 0. Code that needs to know must read the field.
const char kModel_enSQ0101[] = "enSQ0101";
const char kModel_enSQ0102[] = "enSQ0102";
const char kModel_enSQ0103[] = "enSQ0103";
const char kModel_enSQ0105[] = "enSQ0105";
const char kModel_enSQ0108[] = "enSQ0108";
const char kModel_enSQ0109[] = "enSQ0109";
const char kModel_enSQ0110[] = "enSQ0110";
const char kModel_enSQ0112[] = "enSQ0112";
const char kModel_enSQ0113[] = "enSQ0113";
const char kModel_enSQ0114[] = "enSQ0114";

}  // namespace

// A const object at namespace scope has internal linkage in C++ unless it is declared extern, and
// other source files need to link to these definitions. Rows 0 to 57 store a pointer to this
// array, not a copy, so a changed text shows up in all of them.
extern const char g_vendorName[] = "Vorizudor";

// This is the vendor of rows 0 to 5. Being in neither set below, it fails both channel checks.
extern const uint32_t LEGACY_VENDOR = kLegacyVendor;
// The size comes from the header, and the two must change together. An extra ID without a larger
// count does not compile, while a larger count without an ID leaves a 0 in the last slot, and
// IsControlChannelVendor would then accept vid 0.
extern const uint32_t CONTROL_CHANNEL_VENDORS[CONTROL_CHANNEL_VENDOR_COUNT] = {
    kVendorA1, kVendorA2, kVendorA3, kVendorA4, kVendorWithoutRow};
// A subset of the control channel vendors: 0xD0A3 passes the control check but fails this one.
extern const uint32_t DATA_CHANNEL_VENDORS[DATA_CHANNEL_VENDOR_COUNT] = {
    kVendorA1, kVendorA2, kVendorWithoutRow};
extern const uint16_t PAD_USAGE_PAGES[PAD_USAGE_PAGE_COUNT] = {0x000D, 0xFF00, 0xFF2C, 0xFFCC};
extern const uint8_t CTRL_REPLY_MARKER[2] = {0x5A, 0xA5};

// vid, pid, screen width, screen height, min X, max X, min Y, max Y, max pressure,
// vendor, model, encrypted. The maxima and `encrypted` are defaults that the pad's answers
// replace at run time (except in the legacy vendor's rows, which are never queried).
ModelInfo g_modelTable[MODEL_TABLE_SLOTS] = {
    /*  0 */ {kLegacyVendor, 0x0100, 1280, 800, 0, 10206, 0, 7422, 2048, g_vendorName, kModel_SQ0105, 0},
    /*  1 */ {kLegacyVendor, 0x0101, 800, 600, 0, 10206, 0, 7422, 2048, g_vendorName, kModel_SQ0111, 0},
    /*  2 */ {kLegacyVendor, 0x0102, 1024, 768, 0, 10206, 0, 7422, 2048, g_vendorName, kModel_SQ0104, 0},
    /*  3 */ {kLegacyVendor, 0x0103, 1366, 768, 0, 10206, 0, 7422, 2048, g_vendorName, kModel_SQ0106, 0},
    /*  4 */ {kLegacyVendor, 0x0104, 1600, 900, 0, 10206, 0, 7422, 2048, g_vendorName, kModel_SQ0110, 0},
    /*  5 */ {kLegacyVendor, 0x0105, 1024, 600, 0, 10206, 0, 7422, 2048, g_vendorName, kModel_SQ0114, 0},
    /*  6 */ {kVendorA1, 0x0106, 1280, 800, 0, 34500, 0, 21600, 2048, g_vendorName, kModel_SQ0103, 0},
    /*  7 */ {kVendorA1, 0x0107, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_SQ0105, 0},
    /*  8 */ {kVendorA1, 0x0108, 1600, 900, 0, 43000, 0, 24200, 2048, g_vendorName, kModel_SQ0110, 0},
    /*  9 */ {kVendorA1, 0x0109, 1280, 720, 0, 34500, 0, 19400, 2048, g_vendorName, kModel_SQ0112, 0},
    /* 10 */ {kVendorA1, 0x010A, 1024, 600, 0, 22000, 0, 12900, 2048, g_vendorName, kModel_SQ0114, 0},
    /* 11 */ {kVendorA1, 0x010B, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_enSQ0105, 1},
    /* 12 */ {kVendorA1, 0x010C, 1280, 800, 0, 34500, 0, 21600, 2048, g_vendorName, kModel_enSQ0103, 1},
    /* 13 */ {kVendorA1, 0x010D, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_SQ0105, 0},
    /* 14 */ {kVendorA1, 0x010E, 1280, 800, 0, 34500, 0, 21600, 2048, g_vendorName, kModel_enSQ0103, 1},
    /* 15 */ {kVendorA1, 0x010F, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_enSQ0105, 1},
    /* 16 */ {kVendorA1, 0x0110, 1600, 900, 0, 43000, 0, 24200, 2048, g_vendorName, kModel_enSQ0110, 1},
    /* 17 */ {kVendorA1, 0x0111, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_SQ0102, 0},
    /* 18 */ {kVendorA1, 0x0112, 1280, 720, 0, 34500, 0, 19400, 2048, g_vendorName, kModel_SQ0112, 0},
    /* 19 */ {kVendorA1, 0x0113, 1280, 720, 0, 34500, 0, 19400, 2048, g_vendorName, kModel_enSQ0112, 1},
    /* 20 */ {kVendorA1, 0x0114, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_SQ0105, 0},
    /* 21 */ {kVendorA1, 0x0115, 1280, 720, 0, 34500, 0, 19400, 2048, g_vendorName, kModel_SQ0112, 0},
    /* 22 */ {kVendorA1, 0x0116, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_enSQ0102, 1},
    /* 23 */ {kVendorA1, 0x0117, 1280, 720, 0, 34500, 0, 19400, 2048, g_vendorName, kModel_enSQ0112, 1},
    /* 24 */ {kVendorA1, 0x0118, 0, 0, 0, 0, 0, 0, 2048, g_vendorName, kNoName, 0},
    /* 25 */ {kVendorA1, 0x0119, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_SQ0105, 0},
    /* 26 */ {kVendorA1, 0x011A, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_enSQ0102, 1},
    /* 27 */ {kVendorA1, 0x011B, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_enSQ0105, 1},
    /* 28 */ {kVendorA1, 0x011C, 0, 0, 0, 0, 0, 0, 2048, g_vendorName, kNoName, 0},
    /* 29 */ {kVendorA1, 0x011D, 1920, 1080, 0, 51700, 0, 28600, 2048, g_vendorName, kModel_SQ0107, 0},
    /* 30 */ {kVendorA1, 0x011E, 1920, 1080, 0, 47600, 0, 26800, 2048, g_vendorName, kModel_enSQ0109, 1},
    /* 31 */ {kVendorA1, 0x011F, 1920, 1080, 0, 47600, 0, 26800, 2048, g_vendorName, kModel_SQ0109, 0},
    /* 32 */ {kVendorA1, 0x0120, 1920, 1080, 0, 47600, 0, 26800, 2048, g_vendorName, kModel_enSQ0109, 1},
    /* 33 */ {kVendorA1, 0x0121, 800, 480, 0, 21600, 0, 13000, 2048, g_vendorName, kModel_enSQ0101, 1},
    /* 34 */ {kVendorA1, 0x0122, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_enSQ0102, 0},
    /* 35 */ {kVendorA1, 0x0123, 1600, 900, 0, 43000, 0, 24200, 2048, g_vendorName, kModel_enSQ0110, 1},
    /* 36 */ {kVendorA1, 0x0124, 1024, 600, 0, 22000, 0, 12900, 2048, g_vendorName, kModel_enSQ0114, 1},
    /* 37 */ {kVendorA1, 0x0125, 1024, 600, 0, 22000, 0, 12900, 2048, g_vendorName, kModel_enSQ0114, 1},
    /* 38 */ {kVendorA1, 0x0126, 1280, 800, 0, 34500, 0, 21600, 2048, g_vendorName, kModel_SQ0103, 0},
    /* 39 */ {kVendorA1, 0x0127, 1600, 900, 0, 43000, 0, 24200, 2048, g_vendorName, kModel_SQ0110, 0},
    /* 40 */ {kVendorA1, 0x0128, 800, 480, 0, 21600, 0, 13000, 2048, g_vendorName, kModel_SQ0101, 0},
    /* 41 */ {kVendorA1, 0x0129, 1920, 1200, 0, 51700, 0, 32300, 2048, g_vendorName, kModel_enSQ0108, 1},
    /* 42 */ {kVendorA1, 0x012A, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_enSQ0102, 0},
    /* 43 */ {kVendorA1, 0x012B, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_enSQ0102, 1},
    /* 44 */ {kVendorA1, 0x012C, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_enSQ0105, 1},
    /* 45 */ {kVendorA1, 0x012D, 800, 480, 0, 21600, 0, 13000, 2048, g_vendorName, kModel_enSQ0101, 1},
    /* 46 */ {kVendorA1, 0x012E, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_enSQ0102, 1},
    /* 47 */ {kVendorA1, 0x012F, 1024, 600, 0, 27600, 0, 16200, 2048, g_vendorName, kModel_enSQ0102, 1},
    /* 48 */ {kVendorA1, 0x0130, 1280, 800, 0, 34500, 0, 21600, 2048, g_vendorName, kModel_enSQ0103, 1},
    /* 49 */ {kVendorA1, 0x0131, 1920, 1080, 0, 47600, 0, 26800, 2048, g_vendorName, kModel_enSQ0109, 1},
    /* 50 */ {kVendorA1, 0x0132, 2560, 1440, 0, 59700, 0, 33600, 2048, g_vendorName, kModel_enSQ0113, 1},
    /* 51 */ {kVendorA1, 0x0133, 2560, 1440, 0, 59700, 0, 33600, 2048, g_vendorName, kModel_enSQ0113, 1},
    /* 52 */ {kVendorA1, 0x0134, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_enSQ0105, 1},
    /* 53 */ {kVendorA2, 0x0135, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_enSQ0105, 1},
    /* 54 */ {kVendorA2, 0x0136, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_enSQ0105, 1},
    /* 55 */ {kVendorA2, 0x0137, 1024, 600, 0, 22000, 0, 12900, 2048, g_vendorName, kModel_enSQ0114, 1},
    /* 56 */ {kVendorA3, 0x0138, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_SQ0105, 0},
    /* 57 */ {kVendorA4, 0x0139, 1280, 800, 0, 43400, 0, 27200, 2048, g_vendorName, kModel_SQ0105, 0},
    // The end of the table; the slots after it are never reached.
    /* 58 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, kNoName, kNoName, 0},
};

std::atomic<int> g_modelIndex{0};

// Compares entry by entry, so the order of a set does not matter. count must not exceed the length
// of the array, because a bare pointer carries no size; a count of 0 gives false.
static bool IsIn(uint32_t value, const uint32_t* set, int count)
{
    for (int i = 0; i < count; ++i) {
        if (set[i] == value) return true;
    }
    return false;
}

// Tests the vendor ID alone, so true does not mean that the table has a row for the pad: 0xD0A5 is
// accepted although no row uses it.
bool IsControlChannelVendor(uint32_t vid)
{
    return IsIn(vid, CONTROL_CHANNEL_VENDORS, CONTROL_CHANNEL_VENDOR_COUNT);
}

bool IsDataChannelVendor(uint32_t vid)
{
    return IsIn(vid, DATA_CHANNEL_VENDORS, DATA_CHANNEL_VENDOR_COUNT);
}

bool IsPadUsagePage(uint16_t usagePage)
{
    // The loop takes its length from the array type, so a new page needs only the array and its
    // count in the header changed.
    for (uint16_t page : PAD_USAGE_PAGES) {
        if (page == usagePage) return true;
    }
    return false;
}

// The reference stays bound to the row that was current at the call. If g_modelIndex changes
// later, a reference kept from before still reads and writes the old row, so callers should fetch
// it again after a change. What is written stays in the table for the life of the process.
ModelInfo& CurrentModel()
{
    return g_modelTable[g_modelIndex];
}
