// Set-up of the emulated pad's devices in a Wine prefix:
//
//   install_pad add <driver.sys> <relay port> <count>
//       copies the driver to system32\drivers\dovpad.sys, registers the demand-start kernel
//       service "dovpad" with the relay's port, and makes the devices as "devices" does.
//   install_pad devices <count>
//       removes the devices made before and creates <count> root-enumerated devices
//       ROOT\DOVPAD\nnnn (hardware ids ROOT\DOVPAD&COLnn, nn = 0 ... count - 1) whose service
//       is dovpad. Wine starts the service for them when it starts (a test starts it otherwise).
//   install_pad start
//       starts the service.
//   install_pad remove
//       removes every ROOT\DOVPAD device.
//
// Prints one line per step and exits 0 when every step succeeded.
#include "relay_control.h"

static const GUID kHidClass = {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};
static const char kService[] = "dovpad";

static int fail(const char* what) {
    printf("install_pad: %s failed (error %lu)\n", what, GetLastError());
    return 1;
}

// C:\windows\system32\drivers\dovpad.sys: the class driver's loader wants the full path.
static void driver_image(char* path) {
    GetSystemDirectoryA(path, MAX_PATH - 32);
    strcat(path, "\\drivers\\dovpad.sys");
}

static int copy_driver(const char* source) {
    char target[MAX_PATH];
    driver_image(target);
    if (!CopyFileA(source, target, FALSE)) return fail("copying the driver");
    return 0;
}

static int register_service(DWORD port) {
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager) return fail("OpenSCManagerA");
    char image[MAX_PATH];
    driver_image(image);
    SC_HANDLE service = CreateServiceA(manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image, NULL, NULL, NULL, NULL, NULL);
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) service = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    if (!service) return fail("CreateServiceA");
    CloseServiceHandle(service);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\dovpad\\Parameters", 0, NULL, 0,
                        KEY_ALL_ACCESS, NULL, &key, NULL) != ERROR_SUCCESS)
        return fail("creating the service's Parameters key");
    const LONG set = RegSetValueExA(key, "RelayPort", 0, REG_DWORD, (const BYTE*)&port, sizeof port);
    RegCloseKey(key);
    return set == ERROR_SUCCESS ? 0 : fail("writing RelayPort");
}

static int create_device(int index) {
    char hardwareIds[64];
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kHidClass, NULL);
    if (set == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device = {sizeof device};
    int failed = 0;
    // A multi-string: the id, then an empty string.
    memset(hardwareIds, 0, sizeof hardwareIds);
    snprintf(hardwareIds, sizeof hardwareIds - 2, "ROOT\\DOVPAD&COL%02d", index);
    const DWORD idsSize = (DWORD)strlen(hardwareIds) + 2;
    if (!SetupDiCreateDeviceInfoA(set, "DOVPAD", &kHidClass, NULL, NULL, DICD_GENERATE_ID, &device))
        failed = fail("SetupDiCreateDeviceInfoA");
    else if (!SetupDiRegisterDeviceInfo(set, &device, 0, NULL, NULL, NULL))
        failed = fail("SetupDiRegisterDeviceInfo");
    else if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, (const BYTE*)hardwareIds, idsSize))
        failed = fail("setting the hardware id");
    else if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_SERVICE, (const BYTE*)kService, sizeof kService))
        failed = fail("setting the service");
    if (!failed) printf("install_pad: device %s\n", hardwareIds);
    SetupDiDestroyDeviceInfoList(set);
    return failed;
}

static int start_service(void) {
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager) return fail("OpenSCManagerA");
    SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    if (!service) return fail("OpenServiceA");
    int failed = 0;
    if (!StartServiceA(service, 0, NULL) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        failed = fail("StartServiceA");
    CloseServiceHandle(service);
    if (!failed) printf("install_pad: service started\n");
    return failed;
}

static int remove_devices(void) {
    const int removed = relay_remove_devices();
    if (removed < 0) return fail("removing a device");
    printf("install_pad: %d devices removed\n", removed);
    return 0;
}

static int make_devices(int count) {
    if (remove_devices()) return 1;
    for (int i = 0; i < count; ++i)
        if (create_device(i)) return 1;
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "add") == 0)
        return copy_driver(argv[2]) || register_service((DWORD)atoi(argv[3])) || make_devices(atoi(argv[4]));
    if (argc == 3 && strcmp(argv[1], "devices") == 0) return make_devices(atoi(argv[2]));
    if (argc == 2 && strcmp(argv[1], "start") == 0) return start_service();
    if (argc == 2 && strcmp(argv[1], "remove") == 0) return remove_devices();
    printf("usage: install_pad add <driver.sys> <relay port> <count> | devices <count> | start | remove\n");
    return 2;
}
