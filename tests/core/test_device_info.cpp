// getDeviceInfo, getEncryptType and setEncryptType against the emulated pad (its pen and control
// collections), its data channel and emulated monitors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_channel.h"
#include "dov_uruza.h"
#include "edid_builder.h"
#include "edid_lookup.h"
#include "helpers/core_fixture.h"
#include "helpers/data_channel_reset.h"
#include "machine.h"
#include "model_table.h"
#include "pad.h"
#include "pad_connection.h"
// The pad's side has a header of the same name; the library's comes first on the include path.
#include "emulated_data_channel.h"

namespace {

using dov_test::LogLines;
using emu::EdidBuilder;

// The initializer runs during static initialization, so the reset is registered once, ahead of the
// tests, and no test has to call it.
const bool kResetRegistered = [] {
    dov_test::RegisterStateReset([] {
        dov_test::ResetDataChannelState();
        g_monitorCount = 0;
    });
    return true;
}();

// Both constants index g_modelTable, so the expected values are tied to the table's order. Row 11,
// for example, has to carry the ids 0xD0A1 and 0x010B that the type 8 query is expected to return.
constexpr int kEncryptedRow = 11;  // "enSQ0105"
constexpr int kPlainRow = 7;       // "SQ0105"

// The fixture owns the emulated pad and data channel, which live until the test object is
// destroyed. The attach helpers return references into these members, so a second call to the same
// helper in one test would leave the earlier reference dangling.
class DeviceInfo : public dov_test::CoreTest {
protected:
    // The pad of a model row, encrypting (it answers the encryption-type query with the reply
    // marker) or plain.
    emu::Pad& attachPad(int row, bool encrypting, uint8_t encryptionType = 1) {
        emu::PadConfig config =
            emu::PadConfig::forRow(row, encrypting ? emu::PadKind::Encrypting : emu::PadKind::Plain10);
        config.encryptionType = encryptionType;
        pad_ = std::make_unique<emu::Pad>(config);
        pad_->attach();
        return *pad_;
    }

    // Byte 1 of a host report holds the command. The size test comes first so that a shorter
    // report is not read past its end. Taking the reports also empties the pad's record, so a
    // second count covers only what arrived in between.
    static int CommandsSent(emu::Pad& pad, uint8_t command) {
        int n = 0;
        for (const auto& r : pad.takeHostReports()) n += r.size() > 1 && r[1] == command;
        return n;
    }

    // The ids come from the same row as the pad's, so the channel belongs to the model under test.
    // Attach it before the query that should find it.
    emu::DataChannel& attachDataChannel(int row) {
        emu::DataChannelConfig config;
        config.vendorId = static_cast<uint16_t>(g_modelTable[row].vid);
        config.productId = static_cast<uint16_t>(g_modelTable[row].pid);
        config.uid = uid_;
        channel_ = std::make_unique<emu::DataChannel>(config);
        channel_->attach();
        return *channel_;
    }

    // A host buffer of 32 bytes marked 0xEE, to see what was written and what was not.
    struct Out {
        unsigned char bytes[32];
        Out() { std::memset(bytes, 0xEE, sizeof bytes); }
        // Offset 0 checks the whole buffer, while 32 leaves nothing to check and gives true. A
        // byte that was written with 0xEE itself would pass as untouched, so expected data should
        // avoid that value.
        bool untouchedFrom(size_t offset) const {
            for (size_t i = offset; i < sizeof bytes; ++i)
                if (bytes[i] != 0xEE) return false;
            return true;
        }
        // The index counts 32-bit values, not bytes: index 1 reads bytes 4 to 7, and 7 is the
        // largest valid one. Copying with memcpy avoids reading a char array through an int32_t
        // pointer.
        int32_t int32(size_t index) const {
            int32_t v;
            std::memcpy(&v, bytes + 4 * index, 4);
            return v;
        }
    };

    // The sixteen bytes all differ and none is 0xEE, so a shifted, reversed or shortened copy
    // shows up in the comparison.
    const std::vector<uint8_t> uid_ = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                       0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    std::unique_ptr<emu::Pad> pad_;
    std::unique_ptr<emu::DataChannel> channel_;
};

// Types -1 and 7 give 0, types 0, 11 and others outside 1..10 give -1, all without looking for
// the pad (no discovery line in the log) and without touching out.
TEST_F(DeviceInfo, TypesWithoutDiscovery) {
    // A pad that could be found is attached on purpose. Without it, an empty record would not show
    // that these types leave the pad alone.
    emu::Pad& pad = attachPad(kEncryptedRow, true);
    EnableLog(1);
    const struct {
        int type;
        int result;
    } cases[] = {{-1, 0}, {7, 0}, {0, -1}, {11, -1}, {-2, -1}, {1000, -1}};
    for (const auto& c : cases) {
        Out out;
        EXPECT_EQ(getDeviceInfo(c.type, out.bytes), c.result) << c.type;
        EXPECT_TRUE(out.untouchedFrom(0)) << c.type;
    }
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(pad.recordEmpty());
}

// Type 1 writes its flag even when it fails, unlike the other queries. The flag also runs opposite
// to the result: 1 is stored with a result of -1, and 0 with a result of 1.
TEST_F(DeviceInfo, PresenceWithoutPadStoresOne) {
    Out out;
    EXPECT_EQ(getDeviceInfo(1, out.bytes), -1);
    EXPECT_EQ(out.int32(0), 1);
    EXPECT_TRUE(out.untouchedFrom(4));
}

TEST_F(DeviceInfo, PresenceWithPadStoresZero) {
    attachPad(kPlainRow, false);
    Out out;
    EXPECT_EQ(getDeviceInfo(1, out.bytes), 1);
    EXPECT_EQ(out.int32(0), 0);
    EXPECT_TRUE(out.untouchedFrom(4));
}

// Type 1 is left out because it stores a flag without a pad, and 7 because it gives 0 rather than
// -1.
TEST_F(DeviceInfo, EveryQueryFailsWithoutPadAndLeavesOutUntouched) {
    for (int type = 2; type <= 10; ++type) {
        if (type == 7) continue;
        Out out;
        EXPECT_EQ(getDeviceInfo(type, out.bytes), -1) << type;
        EXPECT_TRUE(out.untouchedFrom(0)) << type;
    }
}

// The ranges count 16 although two 32-bit values are written; the bytes after them stay.
TEST_F(DeviceInfo, RangesPressureAndIdsFromThePadsRow) {
    emu::Pad& pad = attachPad(kEncryptedRow, true);
    // The maxima have to be set before the first getDeviceInfo call, because the pad is asked for
    // them once and later calls use what was stored in the row.
    pad.setMaxima(43400, 27211, 4095);

    Out x, y, pressure, ids;
    EXPECT_EQ(getDeviceInfo(2, x.bytes), 16);
    EXPECT_EQ(x.int32(0), 0);
    EXPECT_EQ(x.int32(1), 43400);
    EXPECT_TRUE(x.untouchedFrom(8));
    EXPECT_EQ(getDeviceInfo(3, y.bytes), 16);
    EXPECT_EQ(y.int32(0), 0);
    EXPECT_EQ(y.int32(1), 27211);
    EXPECT_TRUE(y.untouchedFrom(8));
    EXPECT_EQ(getDeviceInfo(4, pressure.bytes), 4);
    EXPECT_EQ(pressure.int32(0), 4096) << "odd answers are rounded up to even";
    EXPECT_TRUE(pressure.untouchedFrom(4));
    EXPECT_EQ(getDeviceInfo(8, ids.bytes), 8);
    EXPECT_EQ(ids.int32(0), 0xD0A1);
    EXPECT_EQ(ids.int32(1), 0x010B);
    EXPECT_TRUE(ids.untouchedFrom(8));
}

struct NameCase {
    int row;
    const char* model;
};

class ModelName : public DeviceInfo, public ::testing::WithParamInterface<NameCase> {};

// The result counts the terminator: "Vorizudor" has 9 letters and gives 10, "SQ0107" gives 7. The
// serial query below does not count it.
TEST_P(ModelName, NamesWithTheirTerminators) {
    attachPad(GetParam().row, false);
    Out vendor, model;
    EXPECT_EQ(getDeviceInfo(5, vendor.bytes), 10);
    EXPECT_STREQ(reinterpret_cast<char*>(vendor.bytes), "Vorizudor");
    EXPECT_TRUE(vendor.untouchedFrom(10));
    const size_t length = std::strlen(GetParam().model) + 1;
    EXPECT_EQ(getDeviceInfo(6, model.bytes), static_cast<int>(length));
    EXPECT_STREQ(reinterpret_cast<char*>(model.bytes), GetParam().model);
    EXPECT_TRUE(model.untouchedFrom(length));
}

INSTANTIATE_TEST_SUITE_P(Rows, ModelName,
                         ::testing::Values(NameCase{11, "enSQ0105"}, NameCase{24, ""},
                                           NameCase{29, "SQ0107"}));

TEST_F(DeviceInfo, UidOfAnEncryptingPad) {
    attachPad(kEncryptedRow, true);
    emu::DataChannel& channel = attachDataChannel(kEncryptedRow);
    Out out;
    EXPECT_EQ(getDeviceInfo(9, out.bytes), 16);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes, out.bytes + 16), uid_);
    EXPECT_TRUE(out.untouchedFrom(16));
    EXPECT_FALSE(channel.record().empty());
    // The acknowledgement handle must be cleared once the transfer ends, so that nothing is left
    // over for the next one.
    EXPECT_EQ(g_ackHandle, nullptr);
}

TEST_F(DeviceInfo, UidTransferFailureLeavesOutUntouched) {
    attachPad(kEncryptedRow, true);
    emu::DataChannel& channel = attachDataChannel(kEncryptedRow);
    // Since the identifier has already arrived when this step fails, the check on out requires
    // that it is copied to the caller only after the closing ack succeeds.
    channel.failAt(emu::DataStep::WriteAck, 1);  // the identifier is read, the closing ack fails
    Out out;
    EXPECT_EQ(getDeviceInfo(9, out.bytes), -1);
    EXPECT_TRUE(out.untouchedFrom(0));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"[GetDeviceUid] write end data failed.\n"});
}

TEST_F(DeviceInfo, UidOfAPlainModelWithoutDataChannelTraffic) {
    attachPad(kPlainRow, false);
    // A matching channel is present, so the -1 comes from the model being plain and not from a
    // missing device.
    emu::DataChannel& channel = attachDataChannel(kPlainRow);
    Out out;
    EXPECT_EQ(getDeviceInfo(9, out.bytes), -1);
    EXPECT_TRUE(out.untouchedFrom(0));
    EXPECT_TRUE(channel.record().empty());
    for (machine::DeviceId id : channel.deviceIds()) EXPECT_EQ(machine::openHandleCount(id), 0);
}

// The serial is looked up for the monitor name "SQ0105" whatever the current model is.
TEST_F(DeviceInfo, MonitorSerialOfTheSQ0105Display) {
    attachPad(29, false);  // "SQ0107"
    // The display with the other name is attached first, so taking the first monitor found would
    // return "WRONG".
    machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, "SQ0107").serial(3, "WRONG").bytes())});
    machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, "SQ0105").serial(3, "SN0042X").bytes())});
    Out out;
    // The result is the length without the terminator: 7 characters are counted, but 8 bytes are
    // written.
    EXPECT_EQ(getDeviceInfo(10, out.bytes), 7);
    EXPECT_STREQ(reinterpret_cast<char*>(out.bytes), "SN0042X");
    EXPECT_TRUE(out.untouchedFrom(8));
}

// With a pad but no matching monitor the result is 0 and a lone terminator is written. Without a
// pad the same query gives -1 and writes nothing.
TEST_F(DeviceInfo, NoSQ0105MonitorGivesAnEmptySerial) {
    attachPad(kPlainRow, false);
    Out out;
    EXPECT_EQ(getDeviceInfo(10, out.bytes), 0);
    EXPECT_EQ(out.bytes[0], 0);
    EXPECT_TRUE(out.untouchedFrom(1));
}

TEST_F(DeviceInfo, GetEncryptTypeReadsThePadsType) {
    // Type 2 differs from the starting value 1 of g_encryptionType, so the answer must have come
    // from the pad.
    attachPad(kEncryptedRow, true, 2);
    unsigned char type = 0xEE;
    EXPECT_EQ(getEncryptType(&type), 1);
    EXPECT_EQ(type, 2);
}

TEST_F(DeviceInfo, GetEncryptTypeStoresNothingOnFailure) {
    unsigned char type = 0xEE;
    EXPECT_EQ(getEncryptType(&type), 0) << "no pad";
    EXPECT_EQ(type, 0xEE);
    attachPad(kPlainRow, false);
    EXPECT_EQ(getEncryptType(&type), 0) << "plain model";
    EXPECT_EQ(type, 0xEE);
}

TEST_F(DeviceInfo, GetEncryptTypeStoresNothingWhenThePadAnswersWrongly) {
    emu::Pad& pad = attachPad(kEncryptedRow, true, 2);
    // The second marker governs the reply to the type query, the first the reply to the set
    // command. The refusal test below uses them the other way round.
    pad.setMarkers(emu::Marker::Right, emu::Marker::WrongSecondByte);
    unsigned char type = 0xEE;
    EXPECT_EQ(getEncryptType(&type), 0);
    EXPECT_EQ(type, 0xEE);
}

TEST_F(DeviceInfo, SetEncryptTypeSendsTheLowByteAndKeepsIt) {
    emu::Pad& pad = attachPad(kEncryptedRow, true);
    // Only the low byte travels: 0x102 & 0xFF is 0x02. The last report is compared because
    // discovery may send its own status queries first.
    EXPECT_EQ(setEncryptType(0x102), 1);
    EXPECT_EQ(g_encryptionType, 0x02);
    const auto reports = pad.takeHostReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), emu::Pad::hostReport(0x83, 0x02));
    EXPECT_EQ(pad.encryptionType(), 0x02);
}

TEST_F(DeviceInfo, RefusedEncryptTypeKeepsTheEarlierValue) {
    emu::Pad& pad = attachPad(kEncryptedRow, true);
    ASSERT_EQ(setEncryptType(4), 1);
    // The marker changes only after one successful set, so discovery has already accepted the pad
    // as encrypting. The low byte 5 of the refused call must not replace the stored 4, which means
    // the value is kept only after a good reply.
    pad.setMarkers(emu::Marker::WrongSecondByte, emu::Marker::Right);
    EXPECT_EQ(setEncryptType(0x105), 0);
    EXPECT_EQ(g_encryptionType, 4);
}

TEST_F(DeviceInfo, SetEncryptTypeOnPlainModelOrWithoutPadSendsNothing) {
    EXPECT_EQ(setEncryptType(2), 0);
    emu::Pad& pad = attachPad(kPlainRow, false);
    EXPECT_EQ(setEncryptType(2), 0);
    // Counting just 0x83 leaves room for the status queries that discovery sends to a plain pad.
    EXPECT_EQ(CommandsSent(pad, 0x83), 0);
    EXPECT_EQ(g_encryptionType, 1);
}

}  // namespace
