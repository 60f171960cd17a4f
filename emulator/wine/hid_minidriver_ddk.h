// The HID minidriver interface, declared from its documented layouts: MinGW-w64 ships no
// hidport.h, and its ddk/hidclass.h does not compile on its own.
#ifndef DOV_WINE_HID_MINIDRIVER_DDK_H
#define DOV_WINE_HID_MINIDRIVER_DDK_H

#include <ddk/wdm.h>

// Handed to HidRegisterMinidriver from DriverEntry.
typedef struct {
    ULONG Revision;  // DOV_HID_REVISION
    PDRIVER_OBJECT DriverObject;
    PUNICODE_STRING RegistryPath;
    ULONG DeviceExtensionSize;  // the minidriver's own part of each device extension
    BOOLEAN DevicesArePolled;
    UCHAR Reserved[3];
} DOV_HID_MINIDRIVER_REGISTRATION;

#define DOV_HID_REVISION 0x00000001

// What the HID class driver keeps at the start of each device object's extension.
typedef struct {
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    PVOID MiniDeviceExtension;
} DOV_HID_DEVICE_EXTENSION;

#pragma pack(push, 1)
typedef struct {
    UCHAR bLength;
    UCHAR bDescriptorType;  // 0x21, a HID descriptor
    USHORT bcdHID;
    UCHAR bCountry;
    UCHAR bNumDescriptors;
    struct {
        UCHAR bReportType;  // 0x22, a report descriptor
        USHORT wReportLength;
    } DescriptorList[1];
} DOV_HID_DESCRIPTOR;
#pragma pack(pop)

typedef struct {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
    USHORT Reserved[11];
} DOV_HID_DEVICE_ATTRIBUTES;

// The report of a feature or output request; reportBuffer starts with the report id when the
// device numbers its reports.
typedef struct {
    PUCHAR reportBuffer;
    ULONG reportBufferLen;
    UCHAR reportId;
} DOV_HID_XFER_PACKET;

// Requests of the class driver (internal device control), CTL_CODE(FILE_DEVICE_KEYBOARD, n, method, 0).
#define DOV_HID_CTL(n, method) ((0x0B << 16) | ((n) << 2) | (method))
#define DOV_IOCTL_HID_GET_DEVICE_DESCRIPTOR DOV_HID_CTL(0, 3)
#define DOV_IOCTL_HID_GET_REPORT_DESCRIPTOR DOV_HID_CTL(1, 3)
#define DOV_IOCTL_HID_READ_REPORT DOV_HID_CTL(2, 3)
#define DOV_IOCTL_HID_WRITE_REPORT DOV_HID_CTL(3, 3)
#define DOV_IOCTL_HID_GET_STRING DOV_HID_CTL(4, 3)
#define DOV_IOCTL_HID_ACTIVATE_DEVICE DOV_HID_CTL(7, 3)
#define DOV_IOCTL_HID_DEACTIVATE_DEVICE DOV_HID_CTL(8, 3)
#define DOV_IOCTL_HID_GET_DEVICE_ATTRIBUTES DOV_HID_CTL(9, 3)
#define DOV_IOCTL_HID_SEND_IDLE_NOTIFICATION DOV_HID_CTL(10, 3)
#define DOV_IOCTL_HID_GET_FEATURE DOV_HID_CTL(100, 2)
#define DOV_IOCTL_HID_SET_FEATURE DOV_HID_CTL(100, 1)
#define DOV_IOCTL_HID_SET_OUTPUT_REPORT DOV_HID_CTL(101, 1)
#define DOV_IOCTL_HID_GET_INPUT_REPORT DOV_HID_CTL(104, 2)

// String ids of IOCTL_HID_GET_STRING (low word of its argument).
#define DOV_HID_STRING_MANUFACTURER 14
#define DOV_HID_STRING_PRODUCT 15
#define DOV_HID_STRING_SERIAL 16

NTSTATUS NTAPI HidRegisterMinidriver(DOV_HID_MINIDRIVER_REGISTRATION* registration);

#endif
