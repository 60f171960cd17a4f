// What plugs into the simulated machine: HID collections with a device behind them, monitors
// with their registry values, loadable modules, and the folder that stands for drive C.
//
// The library never includes this header; emulated devices, tests and the example host do.
// Everything here is process-wide and thread-safe.
#ifndef DOV_PLATFORM_MACHINE_H
#define DOV_PLATFORM_MACHINE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32.h"

namespace machine {

// One HID top-level collection as its capabilities describe it. On Windows every top-level
// collection of a device is an interface of its own, with a path of its own.
struct HidCollection {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0x0100;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
};

// The device side of one collection. Calls arrive on the caller's thread; a handler answers
// at once and never blocks. Returning false fails the host's call.
class HidHandler {
public:
    virtual ~HidHandler() = default;
    // HidD_SetFeature: the host's report, report id in byte 0.
    virtual bool setFeature(const uint8_t* report, size_t length) { (void)report; (void)length; return false; }
    // HidD_GetFeature: report[0] holds the id asked for; the handler fills the buffer.
    virtual bool getFeature(uint8_t* report, size_t length) { (void)report; (void)length; return false; }
    // Synchronous WriteFile of an output report.
    virtual bool writeReport(const uint8_t* report, size_t length) { (void)report; (void)length; return false; }
    // Synchronous ReadFile: fill up to length bytes and set *got; false when there is nothing to say.
    virtual bool readReport(uint8_t* report, size_t length, size_t* got) { (void)report; (void)length; (void)got; return false; }
};

using DeviceId = int;

// Attach a collection; interfaces enumerate in attach order. Returns its id (never reused).
DeviceId attachHid(const HidCollection& collection, std::shared_ptr<HidHandler> handler);
// Unplug: the interface disappears from enumeration, its pending and later reads fail.
void unplug(DeviceId device);
// The interface's device path, as SetupDiGetDeviceInterfaceDetailA reports it.
std::string devicePath(DeviceId device);
// Make CreateFileA of this interface fail (or succeed again).
void setOpenFails(DeviceId device, bool fails);

// Input reports for overlapped reads. As Windows' HID class driver does, every handle open on
// the interface gets a copy: it completes the handle's oldest pending read at once, or waits in
// the handle's own input buffer (32 reports, the oldest dropped) for the handle's next read.
// With no handle open the report is kept for nobody.
void deliverInput(DeviceId device, const std::vector<uint8_t>& report);
// Waits until an overlapped read is pending on some handle of the interface; false after
// timeoutMs.
bool waitForPendingRead(DeviceId device, int timeoutMs);
// Number of overlapped reads pending on the interface's handles now.
int pendingReadCount(DeviceId device);
// Reports delivered but not yet read, added up over the handles open on the interface.
size_t queuedInputCount(DeviceId device);
// Reports waiting in one handle's input buffer; 0 for a handle that is not an open HID handle.
size_t queuedInputCount(HANDLE file);
// Make the next overlapped ReadFile calls on the interface fail at once (as after a device error).
void setReadsFail(DeviceId device, bool fails);

// Handles of the machine's handle table that are open now (files, events, threads, and also
// device information sets and registry keys, which have closers of their own).
int openHandleCount();
// Open handles on one interface.
int openHandleCount(DeviceId device);

// Monitors: each a present Monitor-class device whose device key holds these values, in order.
struct RegistryValue {
    std::string name;
    DWORD type = REG_BINARY;
    std::vector<uint8_t> data;
};
int attachMonitor(const std::vector<RegistryValue>& values);
// Make SetupDiOpenDevRegKey of this monitor fail.
void setMonitorKeyFails(int monitor, bool fails);
// Make SetupDiGetClassDevsA for the monitor class fail.
void setMonitorListFails(bool fails);

// Loadable modules: LoadLibraryA finds a registered name (case-insensitive), with reference counts.
void registerModule(const std::string& name, const std::map<std::string, void*>& exports);
void unregisterModule(const std::string& name);
int moduleRefCount(const std::string& name);
// Make RegisterClassA fail for every class (as when a class of that name cannot be registered).
void setClassRegistrationFails(bool fails);
// Threads started with CreateThread that are still running.
int runningThreadCount();
// What a window class was registered with (its name and menu texts not kept: the record's
// lpszClassName and lpszMenuName are null, hasMenu says whether a menu was named), and what a
// window that still exists was created with. False when there is no such class or window.
bool registeredClass(const std::string& name, WNDCLASSA* record, bool* hasMenu);
struct WindowCreation {
    DWORD exStyle = 0;
    std::string className;
    std::string title;
    DWORD style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    HWND parent = nullptr;
    HMENU menu = nullptr;
    HINSTANCE instance = nullptr;
    LPVOID param = nullptr;
};
bool windowCreation(HWND window, WindowCreation* creation);

// Drive C. Defaults to the setting DOV_URUZA_DRIVE_C, else a folder under the user's state
// directory. Returns the host folder a Windows path maps to ("c:\a\b" -> "<drive C>/a/b").
// The machine has drive C only: a path on another drive maps to an empty text, and file calls on
// it fail with ERROR_PATH_NOT_FOUND. Paths without a drive letter are returned unchanged.
void setDriveC(const std::string& hostFolder);
std::string driveC();
std::string hostPath(const std::string& windowsPath);

// Platform calls made on the machine since the last reset, by function name (functions not
// called are absent): HidD_GetHidGuid, the SetupDi* calls, CreateFileA, CloseHandle and the HID
// library's calls, the ones that discovery and the control channel make. A call that a counted
// function makes inside the machine is not counted.
std::map<std::string, long> platformCalls();
long platformCallTotal();
void resetPlatformCalls();
// While on, the time spent inside the counted calls is added up, for benchmarks that tell the
// caller's own time from the machine's; off by default and after reset. Taking the time costs
// two clock readings per call.
void setPlatformCallTiming(bool on);
double platformCallSeconds();

// Detach every device, monitor and module and restore every failure switch. Handles that are
// still open stay valid as handles but reach no device. The drive-C folder stays as set. The
// platform-call counts start again from zero.
void reset();

}  // namespace machine

#endif
