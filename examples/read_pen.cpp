// read_pen: an example host. It plugs an emulated pad of one model-table row into the
// simulated machine, opens it through the library, prints what the library reports about it,
// streams pen samples of a synthetic stroke ("x y pressure" a line) and closes again.
//
//   read_pen [--row N | --model NAME] [--count N]
//
// The log is switched on; its file's place on this host is printed at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dov_uruza.h"
#include "encrypting_pad.h"
#include "machine.h"
#include "pad.h"

namespace {

constexpr int kDefaultRow = 7;  // a plain model of the first control-channel vendor
constexpr int kDefaultCount = 20;

struct Options {
    int row = kDefaultRow;
    int count = kDefaultCount;
};

void usage() {
    std::fprintf(stderr,
                 "usage: read_pen [--row N | --model NAME] [--count N]\n"
                 "  --row N       model-table row of the emulated pad (0..%d, default %d)\n"
                 "  --model NAME  the first row with this model name\n"
                 "  --count N     pen samples to read (default %d)\n",
                 emu::padrow::Rows - 1, kDefaultRow, kDefaultCount);
}

bool parseNumber(const char* text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

// Returns false (after saying why) on anything it does not understand.
bool parseOptions(int argc, char** argv, Options* options) {
    bool haveRow = false;
    bool haveModel = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "read_pen: %s needs a value\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--row") {
            if (!parseNumber(value, &options->row) || options->row >= emu::padrow::Rows) {
                std::fprintf(stderr, "read_pen: no model-table row \"%s\" (0..%d)\n", value,
                             emu::padrow::Rows - 1);
                return false;
            }
            haveRow = true;
        } else if (arg == "--model") {
            options->row = emu::padrow::firstRowNamed(value);
            if (options->row < 0) {
                std::fprintf(stderr, "read_pen: no model named \"%s\" in the model table\n", value);
                return false;
            }
            haveModel = true;
        } else if (arg == "--count") {
            if (!parseNumber(value, &options->count)) {
                std::fprintf(stderr, "read_pen: bad sample count \"%s\"\n", value);
                return false;
            }
        } else {
            std::fprintf(stderr, "read_pen: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (haveRow && haveModel) {
        std::fprintf(stderr, "read_pen: give --row or --model, not both\n");
        return false;
    }
    return true;
}

struct PadInfo {
    int xRange[2] = {0, 0};
    int yRange[2] = {0, 0};
    int maxPressure = 0;
    char vendor[64] = {};
    char model[64] = {};
};

// What the library reports about the pad; false (after saying which) when a query fails.
bool queryInfo(PadInfo* info) {
    struct Query {
        int type;
        void* out;
        const char* what;
    };
    const Query queries[] = {
        {2, info->xRange, "X range"},
        {3, info->yRange, "Y range"},
        {4, &info->maxPressure, "maximum pressure"},
        {5, info->vendor, "vendor name"},
        {6, info->model, "model name"},
    };
    for (const Query& q : queries) {
        if (getDeviceInfo(q.type, q.out) <= 0) {
            std::fprintf(stderr, "read_pen: getDeviceInfo(%d) could not read the %s\n", q.type, q.what);
            return false;
        }
    }
    return true;
}

// The emulated pad of the row: an encrypting pad (with its data channel and firmware) for a
// row that encrypts by default, a plain or legacy pad otherwise. Either streams a stroke.
class EmulatedPad {
public:
    explicit EmulatedPad(int row) {
        if (emu::padrow::encryptingByDefault(row)) {
            emu::EncryptingPadConfig config;
            config.row = row;
            encrypting_ = std::make_unique<emu::EncryptingPad>(config);
            encrypting_->attach();
        } else {
            plain_ = std::make_unique<emu::Pad>(emu::PadConfig::forRow(row));
            plain_->attach();
        }
    }
    emu::Pad& pad() { return encrypting_ ? encrypting_->pad() : *plain_; }
    void startStroke(std::vector<emu::PenSample> stroke) {
        if (encrypting_) {
            std::printf("encrypted reports, encryption type %d (1 SM4, 2 AES)\n",
                        encrypting_->pad().encryptionType());
            encryptedStreamer_ = std::make_unique<emu::EncryptedPenStreamer>(
                *encrypting_, std::move(stroke), /*pointsPerReport=*/4, /*repeat=*/false);
        } else {
            streamer_ = std::make_unique<emu::PenStreamer>(*plain_, std::move(stroke), /*repeat=*/false);
        }
    }
    void stopStroke() {
        if (streamer_) streamer_->stop();
        if (encryptedStreamer_) encryptedStreamer_->stop();
    }

private:
    std::unique_ptr<emu::EncryptingPad> encrypting_;
    std::unique_ptr<emu::Pad> plain_;
    std::unique_ptr<emu::PenStreamer> streamer_;
    std::unique_ptr<emu::EncryptedPenStreamer> encryptedStreamer_;
};

int run(const Options& options) {
    EmulatedPad emulated(options.row);
    const emu::PadConfig& config = emulated.pad().config();
    std::printf("emulated pad: model-table row %d (\"%s\"), VID 0x%04X, PID 0x%04X%s\n", options.row,
                emu::padrow::modelName(options.row), config.vendorId, config.productId,
                config.kind == emu::PadKind::Encrypting ? ", encrypting" : "");

    EnableLog(1);
    if (openDevice() != 0) {
        std::fprintf(stderr, "read_pen: openDevice failed for row %d; the log tells which step\n",
                     options.row);
        return 1;
    }

    int status = 0;
    PadInfo info;
    if (queryInfo(&info)) {
        std::printf("vendor \"%s\", model \"%s\"\n", info.vendor, info.model);
        std::printf("X %d..%d, Y %d..%d, maximum pressure %d\n", info.xRange[0], info.xRange[1],
                    info.yRange[0], info.yRange[1], info.maxPressure);

        emulated.startStroke(
            emu::syntheticStroke(options.count, info.xRange[1], info.yRange[1], info.maxPressure));
        for (int i = 0; i < options.count; ++i) {
            PenPacket packet = {};
            const int got = getPackets(&packet);
            if (got <= 0) {
                std::fprintf(stderr, "read_pen: getPackets returned %d at sample %d\n", got, i + 1);
                status = 1;
                break;
            }
            std::printf("%d %d %d\n", packet.x, packet.y, packet.pressure);
        }
        emulated.stopStroke();
    } else {
        status = 1;
    }

    closeDevice();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Line by line, so that samples and messages keep their order when piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage();
        return 2;
    }
    const int status = run(options);
    std::printf("log file: %s\n", machine::hostPath("c:\\derodezazevu\\vorizudor.log").c_str());
    return status;
}
