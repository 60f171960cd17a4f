// getDeviceInfo, getEncryptType and setEncryptType against an emulated pad (its pen and control
// collection), its data channel and emulated monitors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data_channel.h"
#include "dov_uruza.h"
#include "edid_builder.h"
#include "edid_lookup.h"
#include "helpers/core_fixture.h"
#include "machine.h"
#include "model_table.h"
#include "pad_connection.h"
// The pad's side has a header of the same name; the library's comes first on the include path.
#include "../../emulator/data_channel.h"

namespace {

using dov_test::LogLines;
using emu::EdidBuilder;

const bool kResetRegistered = [] {
    dov_test::RegisterStateReset([] {
        CloseDataChannel();
        g_dataReportLength = 0;
        g_chunkLength = 32;
        g_monitorCount = 0;
    });
    return true;
}();

// The pad's pen-report collection, which also answers the control reports: the maxima, the
// encryption type and the reply marker {0x5A, 0xA5}.
class ControlPad : public machine::HidHandler {
public:
    int maxX = 30000;
    int maxY = 20000;
    int maxPressure = 2047;
    bool encrypting = true;
    bool acceptsType = true;
    uint8_t type = 3;

    bool setFeature(const uint8_t* report, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.emplace_back(report, report + length);
        return true;
    }
    bool getFeature(uint8_t* report, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (commands_.empty() || length < 5) return false;
        const std::vector<uint8_t>& command = commands_.back();
        std::memset(report + 1, 0, length - 1);
        switch (command[1]) {
            case 0x01: put32(report, command[2] == 0 ? maxX : maxY); break;
            case 0x08: put32(report, maxPressure); break;
            case 0x83:
                report[1] = 0x5A;
                report[2] = acceptsType ? 0xA5 : 0x00;
                if (acceptsType) type = command[2];
                break;
            case 0x86:
                report[1] = type;
                report[2] = encrypting ? 0xA5 : 0x00;
                break;
            default: break;
        }
        return true;
    }
    // The command codes and parameters received, in order.
    std::vector<std::vector<uint8_t>> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    int countOf(uint8_t code) {
        int n = 0;
        for (const auto& c : commands()) n += c[1] == code;
        return n;
    }

private:
    static void put32(uint8_t* report, int value) {
        const uint32_t v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) report[1 + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> commands_;
};

constexpr int kEncryptedRow = 11;  // "enSQ0105"
constexpr int kPlainRow = 7;       // "SQ0105"

class DeviceInfo : public dov_test::CoreTest {
protected:
    ControlPad& attachPad(int row, bool encrypting) {
        pad_ = std::make_shared<ControlPad>();
        pad_->encrypting = encrypting;
        machine::HidCollection pen;
        pen.vendorId = static_cast<uint16_t>(g_modelTable[row].vid);
        pen.productId = static_cast<uint16_t>(g_modelTable[row].pid);
        pen.usagePage = 0xFF00;
        pen.usage = 1;
        pen.inputReportLength = 34;
        pen.featureReportLength = 5;
        machine::attachHid(pen, pad_);
        return *pad_;
    }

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
        bool untouchedFrom(size_t offset) const {
            for (size_t i = offset; i < sizeof bytes; ++i)
                if (bytes[i] != 0xEE) return false;
            return true;
        }
        int32_t int32(size_t index) const {
            int32_t v;
            std::memcpy(&v, bytes + 4 * index, 4);
            return v;
        }
    };

    const std::vector<uint8_t> uid_ = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                       0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    std::shared_ptr<ControlPad> pad_;
    std::unique_ptr<emu::DataChannel> channel_;
};

// Types -1 and 7 give 0, types 0, 11 and others outside 1..10 give -1, all without looking for
// the pad (no discovery line in the log) and without touching out.
TEST_F(DeviceInfo, TypesWithoutDiscovery) {
    ControlPad& pad = attachPad(kEncryptedRow, true);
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
    EXPECT_TRUE(pad.commands().empty());
}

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
    ControlPad& pad = attachPad(kEncryptedRow, true);
    pad.maxX = 43400;
    pad.maxY = 27211;
    pad.maxPressure = 4095;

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
    EXPECT_EQ(g_ackHandle, nullptr);
}

TEST_F(DeviceInfo, UidTransferFailureLeavesOutUntouched) {
    attachPad(kEncryptedRow, true);
    emu::DataChannel& channel = attachDataChannel(kEncryptedRow);
    channel.failAt(emu::DataStep::WriteAck, 1);  // the identifier is read, the closing ack fails
    Out out;
    EXPECT_EQ(getDeviceInfo(9, out.bytes), -1);
    EXPECT_TRUE(out.untouchedFrom(0));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"[GetDeviceUid] write end data failed.\n"});
}

TEST_F(DeviceInfo, UidOfAPlainModelWithoutDataChannelTraffic) {
    attachPad(kPlainRow, false);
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
    machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, "SQ0107").serial(3, "WRONG").bytes())});
    machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, "SQ0105").serial(3, "SN0042X").bytes())});
    Out out;
    EXPECT_EQ(getDeviceInfo(10, out.bytes), 7);
    EXPECT_STREQ(reinterpret_cast<char*>(out.bytes), "SN0042X");
    EXPECT_TRUE(out.untouchedFrom(8));
}

TEST_F(DeviceInfo, NoSQ0105MonitorGivesAnEmptySerial) {
    attachPad(kPlainRow, false);
    Out out;
    EXPECT_EQ(getDeviceInfo(10, out.bytes), 0);
    EXPECT_EQ(out.bytes[0], 0);
    EXPECT_TRUE(out.untouchedFrom(1));
}

TEST_F(DeviceInfo, GetEncryptTypeReadsThePadsType) {
    ControlPad& pad = attachPad(kEncryptedRow, true);
    pad.type = 2;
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

TEST_F(DeviceInfo, SetEncryptTypeSendsTheLowByteAndKeepsIt) {
    ControlPad& pad = attachPad(kEncryptedRow, true);
    EXPECT_EQ(setEncryptType(0x102), 1);
    EXPECT_EQ(g_encryptionType, 0x02);
    const auto commands = pad.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), (std::vector<uint8_t>{0x02, 0x83, 0x02, 0x00, 0x00}));
}

TEST_F(DeviceInfo, RefusedEncryptTypeKeepsTheEarlierValue) {
    ControlPad& pad = attachPad(kEncryptedRow, true);
    ASSERT_EQ(setEncryptType(4), 1);
    pad.acceptsType = false;
    EXPECT_EQ(setEncryptType(0x105), 0);
    EXPECT_EQ(g_encryptionType, 4);
}

TEST_F(DeviceInfo, SetEncryptTypeOnPlainModelOrWithoutPadSendsNothing) {
    EXPECT_EQ(setEncryptType(2), 0);
    ControlPad& pad = attachPad(kPlainRow, false);
    EXPECT_EQ(setEncryptType(2), 0);
    EXPECT_EQ(pad.countOf(0x83), 0);
    EXPECT_EQ(g_encryptionType, 1);
}

}  // namespace
