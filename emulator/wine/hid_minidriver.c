// A HID minidriver for Wine whose device is an emulated pad: hidclass.sys hands it the
// device's requests (descriptors, attributes, strings, input reads, feature and output
// reports) and it relays each one to the pad relay, a Linux program that runs the emulated
// pad (see pad_relay.cpp). Input reports come back on a connection of their own and complete
// the class driver's pending read.
//
// Loaded by Wine's winedevice.exe for a root-enumerated device whose service is this driver
// (see install_pad.c). Winsock and Win32 threads are used from relay_link.c, which Wine
// allows inside a driver; nothing here is meant for a Windows kernel.
#include "hid_minidriver_ddk.h"
#include "relay_link.h"
#include "relay_protocol.h"

#define SERVICE_NAME "dovpad"
#define MAX_DESCRIPTOR 2048
#define MAX_REPORT 1024
#define QUEUED_REPORTS 64

typedef struct {
    USHORT length;
    UCHAR bytes[MAX_REPORT];
} QueuedReport;

// The minidriver's part of each device extension.
typedef struct {
    RelayLink* requests;
    RelayLink* input;
    char hardwareId[128];
    USHORT vendorId, productId, version;
    ULONG descriptorLength;
    UCHAR descriptor[MAX_DESCRIPTOR];
    // Input reports not yet asked for, and the class driver's read that waits for one.
    KSPIN_LOCK lock;
    PIRP pendingRead;
    QueuedReport queue[QUEUED_REPORTS];
    ULONG queueHead, queueCount;
    LONG inputEnded;  // set by the input thread when it returns
} PadDevice;

static PadDevice* pad_of(PDEVICE_OBJECT device) {
    return (PadDevice*)((DOV_HID_DEVICE_EXTENSION*)device->DeviceExtension)->MiniDeviceExtension;
}

static PDEVICE_OBJECT lower_of(PDEVICE_OBJECT device) {
    return ((DOV_HID_DEVICE_EXTENSION*)device->DeviceExtension)->NextDeviceObject;
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static void copy_report(PIRP irp, const UCHAR* report, ULONG length) {
    const ULONG capacity = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (length > capacity) {
        complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    RtlCopyMemory(irp->UserBuffer, report, length);
    complete(irp, STATUS_SUCCESS, length);
}

// ---- input reports

static VOID NTAPI cancel_read(PDEVICE_OBJECT device, PIRP irp) {
    PadDevice* pad = pad_of(device);
    KIRQL irql;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&pad->lock, &irql);
    if (pad->pendingRead == irp) pad->pendingRead = NULL;
    KeReleaseSpinLock(&pad->lock, irql);
    complete(irp, STATUS_CANCELLED, 0);
}

// Takes the waiting read away from the cancel path; null when there is none or it is being
// cancelled. Called under the pad's lock.
static PIRP take_pending_read(PadDevice* pad) {
    PIRP irp = pad->pendingRead;
    if (!irp) return NULL;
    pad->pendingRead = NULL;
    if (IoSetCancelRoutine(irp, NULL) == NULL) return NULL;
    return irp;
}

static void deliver_report(PadDevice* pad, const UCHAR* report, ULONG length) {
    KIRQL irql;
    KeAcquireSpinLock(&pad->lock, &irql);
    PIRP irp = take_pending_read(pad);
    if (!irp) {
        // Nobody reads yet: keep it (the oldest goes when the queue is full).
        if (pad->queueCount == QUEUED_REPORTS) {
            pad->queueHead = (pad->queueHead + 1) % QUEUED_REPORTS;
            pad->queueCount--;
        }
        QueuedReport* slot = &pad->queue[(pad->queueHead + pad->queueCount) % QUEUED_REPORTS];
        slot->length = (USHORT)length;
        RtlCopyMemory(slot->bytes, report, length);
        pad->queueCount++;
    }
    KeReleaseSpinLock(&pad->lock, irql);
    if (irp) copy_report(irp, report, length);
}

static void input_thread(void* argument) {
    PadDevice* pad = (PadDevice*)argument;
    for (;;) {
        UCHAR bytes[MAX_REPORT];
        const int length = relay_read_report(pad->input, bytes, sizeof bytes);
        if (length < 0) break;
        deliver_report(pad, bytes, (ULONG)length);
    }
    InterlockedExchange(&pad->inputEnded, 1);
}

static NTSTATUS read_report(PadDevice* pad, PIRP irp) {
    KIRQL irql;
    QueuedReport report;
    BOOLEAN have = FALSE;
    KeAcquireSpinLock(&pad->lock, &irql);
    if (pad->queueCount > 0) {
        report = pad->queue[pad->queueHead];
        pad->queueHead = (pad->queueHead + 1) % QUEUED_REPORTS;
        pad->queueCount--;
        have = TRUE;
    } else if (pad->inputEnded) {
        KeReleaseSpinLock(&pad->lock, irql);
        return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    } else {
        IoSetCancelRoutine(irp, cancel_read);
        if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
            KeReleaseSpinLock(&pad->lock, irql);
            return complete(irp, STATUS_CANCELLED, 0);
        }
        IoMarkIrpPending(irp);
        pad->pendingRead = irp;
    }
    KeReleaseSpinLock(&pad->lock, irql);
    if (!have) return STATUS_PENDING;
    copy_report(irp, report.bytes, report.length);
    return STATUS_SUCCESS;
}

// ---- requests relayed one by one

static NTSTATUS relay_transfer(PadDevice* pad, PIRP irp, char type) {
    DOV_HID_XFER_PACKET* packet = (DOV_HID_XFER_PACKET*)irp->UserBuffer;
    size_t got = 0;
    if (!packet || !packet->reportBuffer || packet->reportBufferLen == 0) return complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (type == DOV_RELAY_GET_FEATURE) {
        UCHAR ask[3] = {packet->reportId, (UCHAR)packet->reportBufferLen, (UCHAR)(packet->reportBufferLen >> 8)};
        if (!relay_request(pad->requests, type, ask, sizeof ask, packet->reportBuffer, packet->reportBufferLen, &got))
            return complete(irp, STATUS_UNSUCCESSFUL, 0);
        return complete(irp, STATUS_SUCCESS, got);
    }
    UCHAR none[1];
    if (!relay_request(pad->requests, type, packet->reportBuffer, packet->reportBufferLen, none, 0, &got))
        return complete(irp, STATUS_UNSUCCESSFUL, 0);
    return complete(irp, STATUS_SUCCESS, packet->reportBufferLen);
}

static NTSTATUS get_string(PadDevice* pad, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG capacity = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const UCHAR id = (UCHAR)((ULONG_PTR)stack->Parameters.DeviceIoControl.Type3InputBuffer & 0xFFFF);
    UCHAR text[512];
    size_t got = 0;
    if (!relay_request(pad->requests, DOV_RELAY_STRING, &id, 1, text, sizeof text - 2, &got))
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    text[got++] = 0;
    text[got++] = 0;
    if (got > capacity) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(irp->UserBuffer, text, got);
    return complete(irp, STATUS_SUCCESS, got);
}

static NTSTATUS NTAPI internal_ioctl(PDEVICE_OBJECT device, PIRP irp) {
    PadDevice* pad = pad_of(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG capacity = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case DOV_IOCTL_HID_GET_DEVICE_DESCRIPTOR: {
            DOV_HID_DESCRIPTOR d;
            RtlZeroMemory(&d, sizeof d);
            d.bLength = sizeof d;
            d.bDescriptorType = 0x21;
            d.bcdHID = 0x0111;
            d.bNumDescriptors = 1;
            d.DescriptorList[0].bReportType = 0x22;
            d.DescriptorList[0].wReportLength = (USHORT)pad->descriptorLength;
            if (capacity < sizeof d) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
            RtlCopyMemory(irp->UserBuffer, &d, sizeof d);
            return complete(irp, STATUS_SUCCESS, sizeof d);
        }
        case DOV_IOCTL_HID_GET_REPORT_DESCRIPTOR:
            if (capacity < pad->descriptorLength) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
            RtlCopyMemory(irp->UserBuffer, pad->descriptor, pad->descriptorLength);
            return complete(irp, STATUS_SUCCESS, pad->descriptorLength);
        case DOV_IOCTL_HID_GET_DEVICE_ATTRIBUTES: {
            DOV_HID_DEVICE_ATTRIBUTES a;
            RtlZeroMemory(&a, sizeof a);
            a.Size = sizeof a;
            a.VendorID = pad->vendorId;
            a.ProductID = pad->productId;
            a.VersionNumber = pad->version;
            if (capacity < sizeof a) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
            RtlCopyMemory(irp->UserBuffer, &a, sizeof a);
            return complete(irp, STATUS_SUCCESS, sizeof a);
        }
        case DOV_IOCTL_HID_GET_STRING:
            return get_string(pad, irp);
        case DOV_IOCTL_HID_READ_REPORT:
            return read_report(pad, irp);
        case DOV_IOCTL_HID_WRITE_REPORT:
        case DOV_IOCTL_HID_SET_OUTPUT_REPORT:
            return relay_transfer(pad, irp, DOV_RELAY_WRITE);
        case DOV_IOCTL_HID_GET_FEATURE:
            return relay_transfer(pad, irp, DOV_RELAY_GET_FEATURE);
        case DOV_IOCTL_HID_SET_FEATURE:
            return relay_transfer(pad, irp, DOV_RELAY_SET_FEATURE);
        case DOV_IOCTL_HID_ACTIVATE_DEVICE:
        case DOV_IOCTL_HID_DEACTIVATE_DEVICE:
            return complete(irp, STATUS_SUCCESS, 0);
        default:
            return complete(irp, STATUS_NOT_SUPPORTED, 0);
    }
}

// ---- plug and play

static void hardware_id_of(PDEVICE_OBJECT physical, char* out, ULONG size) {
    WCHAR id[128];
    ULONG length = 0;
    out[0] = 0;
    if (!NT_SUCCESS(IoGetDeviceProperty(physical, DevicePropertyHardwareID, sizeof id - sizeof(WCHAR), id, &length)))
        return;
    id[length / sizeof(WCHAR)] = 0;
    ULONG i = 0;
    for (; i + 1 < size && id[i]; ++i) out[i] = id[i] < 0x80 ? (char)id[i] : '?';
    out[i] = 0;
}

// Connects to the relay and learns what the device is.
static NTSTATUS start_pad(PadDevice* pad) {
    UCHAR answer[6 + MAX_DESCRIPTOR];
    size_t got = 0;
    pad->requests = relay_open(SERVICE_NAME, DOV_RELAY_REQUESTS, pad->hardwareId);
    if (!pad->requests) return STATUS_DEVICE_NOT_CONNECTED;
    if (!relay_request(pad->requests, DOV_RELAY_DESCRIBE, NULL, 0, answer, sizeof answer, &got) || got < 7)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    pad->vendorId = (USHORT)(answer[0] | answer[1] << 8);
    pad->productId = (USHORT)(answer[2] | answer[3] << 8);
    pad->version = (USHORT)(answer[4] | answer[5] << 8);
    pad->descriptorLength = (ULONG)(got - 6);
    RtlCopyMemory(pad->descriptor, answer + 6, pad->descriptorLength);
    pad->input = relay_open(SERVICE_NAME, DOV_RELAY_INPUT, pad->hardwareId);
    if (!pad->input || !relay_start_thread(input_thread, pad)) return STATUS_DEVICE_NOT_CONNECTED;
    return STATUS_SUCCESS;
}

static void stop_pad(PadDevice* pad) {
    KIRQL irql;
    relay_shutdown(pad->input);
    relay_shutdown(pad->requests);
    // The input thread leaves once its connection has ended.
    while (pad->input && !pad->inputEnded) {
        LARGE_INTEGER wait;
        wait.QuadPart = -10 * 1000 * 5;  // 5 ms
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
    }
    KeAcquireSpinLock(&pad->lock, &irql);
    PIRP irp = take_pending_read(pad);
    KeReleaseSpinLock(&pad->lock, irql);
    if (irp) complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    relay_free(pad->input);
    relay_free(pad->requests);
    pad->input = pad->requests = NULL;
}

static NTSTATUS NTAPI pnp(PDEVICE_OBJECT device, PIRP irp) {
    PadDevice* pad = pad_of(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            const NTSTATUS status = start_pad(pad);
            if (!NT_SUCCESS(status)) return complete(irp, status, 0);
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        }
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
            stop_pad(pad);
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        default:
            break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower_of(device), irp);
}

static NTSTATUS NTAPI power(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower_of(device), irp);
}

static NTSTATUS NTAPI add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT device) {
    (void)driver;
    PadDevice* pad = pad_of(device);
    RtlZeroMemory(pad, sizeof *pad);
    KeInitializeSpinLock(&pad->lock);
    hardware_id_of(((DOV_HID_DEVICE_EXTENSION*)device->DeviceExtension)->PhysicalDeviceObject,
                   pad->hardwareId, sizeof pad->hardwareId);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static VOID NTAPI unload(PDRIVER_OBJECT driver) { (void)driver; }

static NTSTATUS register_minidriver(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    DOV_HID_MINIDRIVER_REGISTRATION registration;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = internal_ioctl;
    driver->MajorFunction[IRP_MJ_PNP] = pnp;
    driver->MajorFunction[IRP_MJ_POWER] = power;
    driver->DriverExtension->AddDevice = add_device;
    driver->DriverUnload = unload;
    RtlZeroMemory(&registration, sizeof registration);
    registration.Revision = DOV_HID_REVISION;
    registration.DriverObject = driver;
    registration.RegistryPath = registryPath;
    registration.DeviceExtensionSize = sizeof(PadDevice);
    registration.DevicesArePolled = FALSE;
    return HidRegisterMinidriver(&registration);
}

// The image's own base, which the loader passes as the first argument when it calls the entry
// point the way it calls a DLL's.
extern char __ImageBase;

// Wine's loader may call the entry point of a relocated driver image as a DLL entry (module,
// reason, reserved) before the kernel calls it as the driver's (driver object, registry path);
// the first call is answered with TRUE, the second registers the minidriver.
NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    if ((void*)driver == (void*)&__ImageBase) return 1;
    return register_minidriver(driver, registryPath);
}
