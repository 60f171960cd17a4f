// The model table is reviewed data: this suite checks it against the list it was built from.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "model_table.h"

namespace {

// Compares the built-in model table with expected values written out here, so a change to a row
// must be made in both places. The row number joins the two sides: this array, kEncryptingRows and
// VendorOfRow each give what a row must hold, and the tests walk the used rows and compare.
// Further cases cover the end marker, the vendor and usage-page checks and the row that is current
// at load. No case changes the table or the current index.
const char* const kModelNames[MODEL_TABLE_USED_ROWS] = {
    "SQ0105", "SQ0111", "SQ0104", "SQ0106", "SQ0110", "SQ0114", "SQ0103", "SQ0105", "SQ0110", "SQ0112",
    "SQ0114", "enSQ0105", "enSQ0103", "SQ0105", "enSQ0103", "enSQ0105", "enSQ0110", "SQ0102", "SQ0112", "enSQ0112",
    "SQ0105", "SQ0112", "enSQ0102", "enSQ0112", "", "SQ0105", "enSQ0102", "enSQ0105", "", "SQ0107",
    "enSQ0109", "SQ0109", "enSQ0109", "enSQ0101", "enSQ0102", "enSQ0110", "enSQ0114", "enSQ0114", "SQ0103", "SQ0110",
    "SQ0101", "enSQ0108", "enSQ0102", "enSQ0102", "enSQ0105", "enSQ0101", "enSQ0102", "enSQ0102", "enSQ0103", "enSQ0109",
    "enSQ0113", "enSQ0113", "enSQ0105", "enSQ0105", "enSQ0105", "enSQ0114", "SQ0105", "SQ0105"};

// Row numbers, not product ids. Rows 34 and 42 are left out on purpose: their names start with
// "en" but they are plain.
const std::set<int> kEncryptingRows = {11, 12, 14, 15, 16, 19, 22, 23, 26, 27, 30, 32, 33, 35, 36,
                                       37, 41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55};

// Vendors fill consecutive blocks of rows: row 5 gives 0xD0A0, row 6 gives 0xD0A1, row 53 gives
// 0xD0A2, row 56 gives 0xD0A3 and row 57 gives 0xD0A4. Pass used rows only, as any number above 56
// gets the last vendor.
uint32_t VendorOfRow(int row)
{
    if (row <= 5) return 0xD0A0;
    if (row <= 52) return 0xD0A1;
    if (row <= 55) return 0xD0A2;
    return row == 56 ? 0xD0A3 : 0xD0A4;
}

TEST(ModelTable, FiftyEightUsedRowsThenTheEndMarkerThenZeroSlots)
{
    // A vid of 0 marks the end, so a used row holding one would cut off the rows behind it for a
    // scan that stops there.
    for (int row = 0; row < MODEL_TABLE_USED_ROWS; ++row) EXPECT_NE(g_modelTable[row].vid, 0u) << row;
    const ModelInfo& end = g_modelTable[MODEL_TABLE_USED_ROWS];
    EXPECT_EQ(end.vid, 0u);
    EXPECT_EQ(end.pid, 0u);
    // The OR of the fields is 0 only when each of them is 0.
    EXPECT_EQ(end.maxX | end.maxY | end.maxPressure | end.encrypted | end.minX | end.minY, 0);
    EXPECT_EQ(end.screenWidth | end.screenHeight, 0u);
    // The marker's name pointers are set and lead to empty texts. The slots behind it are zero in
    // all their bytes, so it cannot be compared with them as a block.
    ASSERT_NE(end.vendorName, nullptr);
    ASSERT_NE(end.modelName, nullptr);
    EXPECT_STREQ(end.vendorName, "");
    EXPECT_STREQ(end.modelName, "");

    static const ModelInfo kZero = {};
    for (int slot = MODEL_TABLE_USED_ROWS + 1; slot < MODEL_TABLE_SLOTS; ++slot) {
        EXPECT_EQ(std::memcmp(&g_modelTable[slot], &kZero, sizeof kZero), 0) << slot;
    }
}

TEST(ModelTable, IdentifiersAreUniqueAndOurOwn)
{
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (int row = 0; row < MODEL_TABLE_USED_ROWS; ++row) {
        const ModelInfo& m = g_modelTable[row];
        EXPECT_TRUE(seen.insert({m.vid, m.pid}).second) << "row " << row << " repeats an earlier row";
        EXPECT_EQ(m.vid, VendorOfRow(row)) << row;
        // The product id follows from the row: row 11 must have 0x010B. A row inserted in the
        // middle therefore shifts the expected id of those after it.
        EXPECT_EQ(m.pid, 0x0100u + row) << row;
    }
}

TEST(ModelTable, NamesAsListedAndSharedPerModel)
{
    std::map<std::string, const char*> textOfModel;
    for (int row = 0; row < MODEL_TABLE_USED_ROWS; ++row) {
        const ModelInfo& m = g_modelTable[row];
        EXPECT_STREQ(m.modelName, kModelNames[row]) << row;
        // This compares addresses, not letters: the rows must share the one vendor text.
        EXPECT_EQ(m.vendorName, g_vendorName) << row;
        // emplace keeps the pointer of the first row with a name, and later rows of that name must
        // hold the same pointer. Rows 0, 7 and 13 are all "SQ0105" and so share one text.
        auto [it, inserted] = textOfModel.emplace(m.modelName, m.modelName);
        if (!inserted) {
            EXPECT_EQ(it->second, m.modelName) << "row " << row << " has a copy of its model's text";
        }
    }
    EXPECT_STREQ(g_vendorName, "Vorizudor");
    EXPECT_EQ(std::strlen(g_vendorName) + 1, 10u);
}

TEST(ModelTable, EncryptedDefaultsAsListed)
{
    int marked = 0;
    for (int row = 0; row < MODEL_TABLE_USED_ROWS; ++row) {
        const ModelInfo& m = g_modelTable[row];
        const bool listed = kEncryptingRows.count(row) != 0;
        EXPECT_EQ(m.encrypted, listed ? 1 : 0) << row;
        if (m.encrypted) {
            ++marked;
            // This holds one way only: an encrypting row has an "en" name, but an "en" name does
            // not prove encryption.
            EXPECT_EQ(std::strncmp(m.modelName, "en", 2), 0) << row;
        }
    }
    EXPECT_EQ(marked, 30);
    // "en" models that are nevertheless plain.
    EXPECT_STREQ(g_modelTable[34].modelName, "enSQ0102");
    EXPECT_EQ(g_modelTable[34].encrypted, 0);
    EXPECT_STREQ(g_modelTable[42].modelName, "enSQ0102");
    EXPECT_EQ(g_modelTable[42].encrypted, 0);
}

struct TellingRow {
    int row;
    uint32_t width, height;
    int32_t maxX, maxY;
    int32_t encrypted;
};

TEST(ModelTable, TellingRowsAndCommonFields)
{
    // Rows 24 and 28 are the two without a model name, and their screen size and coordinate ranges
    // are zero as well.
    const TellingRow kTelling[] = {
        {0, 1280, 800, 10206, 7422, 0},
        {11, 1280, 800, 43400, 27200, 1},
        {29, 1920, 1080, 51700, 28600, 0},
        {24, 0, 0, 0, 0, 0},
        {28, 0, 0, 0, 0, 0},
    };
    for (const TellingRow& t : kTelling) {
        const ModelInfo& m = g_modelTable[t.row];
        EXPECT_EQ(m.screenWidth, t.width) << t.row;
        EXPECT_EQ(m.screenHeight, t.height) << t.row;
        EXPECT_EQ(m.maxX, t.maxX) << t.row;
        EXPECT_EQ(m.maxY, t.maxY) << t.row;
        EXPECT_EQ(m.encrypted, t.encrypted) << t.row;
    }
    for (int row = 0; row < MODEL_TABLE_USED_ROWS; ++row) {
        const ModelInfo& m = g_modelTable[row];
        EXPECT_EQ(m.minX, 0) << row;
        EXPECT_EQ(m.minY, 0) << row;
        // This includes rows 24 and 28: they lack coordinate ranges but still have a pressure
        // range.
        EXPECT_EQ(m.maxPressure, 2048) << row;
        if (row <= 5) {
            EXPECT_EQ(m.maxX, 10206) << row;
            EXPECT_EQ(m.maxY, 7422) << row;
            EXPECT_EQ(m.encrypted, 0) << row;
        } else if (row != 24 && row != 28) {
            EXPECT_GT(m.maxX, 0) << row;
            EXPECT_GT(m.maxY, 0) << row;
        }
    }
}

TEST(ModelTable, VendorSets)
{
    EXPECT_EQ(LEGACY_VENDOR, 0xD0A0u);
    EXPECT_FALSE(IsControlChannelVendor(LEGACY_VENDOR));
    EXPECT_FALSE(IsDataChannelVendor(LEGACY_VENDOR));

    std::set<uint32_t> rowVendors;
    for (int row = 6; row < MODEL_TABLE_USED_ROWS; ++row) {
        EXPECT_TRUE(IsControlChannelVendor(g_modelTable[row].vid)) << row;
        // Rows 56 and 57 belong to vendors that have the control channel but not the data channel.
        EXPECT_EQ(IsDataChannelVendor(g_modelTable[row].vid), row <= 55) << row;
        rowVendors.insert(g_modelTable[row].vid);
    }
    EXPECT_EQ(rowVendors.size(), 4u);

    // One control vendor has no row, and it is a data-channel vendor too.
    int withoutRow = 0;
    for (uint32_t vid : CONTROL_CHANNEL_VENDORS) {
        if (rowVendors.count(vid) == 0) {
            ++withoutRow;
            EXPECT_TRUE(IsDataChannelVendor(vid));
        }
    }
    EXPECT_EQ(withoutRow, 1);
    // The data-channel vendors are a subset of the control-channel ones, so code may take the
    // second for granted once the first check passes.
    for (uint32_t vid : DATA_CHANNEL_VENDORS) EXPECT_TRUE(IsControlChannelVendor(vid)) << vid;
    EXPECT_FALSE(IsControlChannelVendor(0));
    EXPECT_FALSE(IsControlChannelVendor(0xD0A6));
}

TEST(ModelTable, UsagePagesReportIdAndMarker)
{
    for (uint16_t page : {0x000D, 0xFF00, 0xFF2C, 0xFFCC}) EXPECT_TRUE(IsPadUsagePage(page)) << page;
    for (uint16_t page : {0x0000, 0x0001, 0x000C, 0xFF01, 0xFFFF}) EXPECT_FALSE(IsPadUsagePage(page)) << page;
    EXPECT_EQ(CTRL_REPORT_ID, 2);
    EXPECT_EQ(CTRL_REPLY_MARKER[0], 0x5A);
    EXPECT_EQ(CTRL_REPLY_MARKER[1], 0xA5);
    // 58 used rows, one end marker and 11 zero slots.
    EXPECT_EQ(MODEL_TABLE_SLOTS, 70);
}

TEST(ModelTable, CurrentModelIsRowZeroAtLoad)
{
    // There is no fixture here to reset anything, so this holds only while nothing run earlier in
    // the process has left another row current.
    EXPECT_EQ(g_modelIndex, 0);
    // Equal addresses show that CurrentModel refers into the table and does not hand out a copy.
    EXPECT_EQ(&CurrentModel(), &g_modelTable[0]);
}

}  // namespace
