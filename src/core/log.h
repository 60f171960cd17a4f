// The diagnostic log: "vorizudor.log" in "c:\derodezazevu", one backup generation.
#ifndef DOV_CORE_LOG_H
#define DOV_CORE_LOG_H

// Appends one line when logging is switched on (EnableLog); otherwise touches nothing.
void WriteLog(const char* message);
// Appends one line whatever the switch says.
void WriteLogAlways(const char* message);
// Moves a log of 0x100000 bytes or more to the backup and empties it.
void RotateLog();

#endif
