/* A host as a 32-bit application is written against the public header: it calls the eleven
 * functions through the import library. Building it is the check that the import library
 * resolves the names the compiler asks for (EnableLog@4 ...) to the DLL's plain exports; the
 * shape check then reads its import table. It is never run here. */
#include <stdio.h>

#include "dov_uruza.h"

int main(int argc, char** argv)
{
    PenPacket packet = {0, 0, 0, 0};
    unsigned char encryption = 0;
    int info[4] = {0, 0, 0, 0};
    (void)argv;
    if (argc > 1) {
        EnableLog(1);
        if (openDevice() == 0) {
            getDeviceInfo(2, info);
            getEncryptType(&encryption);
            setEncryptType(1);
            getPackets(&packet);
            getGesture(0, 0, 0);
            closeDevice();
        }
        if (WTopenDevice(0) == 0) {
            WTgetPackets(&packet);
            WTcloseDevice();
        }
    }
    printf("%d %d %d %d\n", packet.x, packet.y, info[0], (int)encryption);
    return 0;
}
